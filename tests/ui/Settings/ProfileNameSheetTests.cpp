/*
 * UI tests of ProfileNameSheet, the sheet that names a new profile or renames one. Each test
 * builds a model through ModelFixture, waits for it to be idle, often adds a profile called "Bea"
 * so that another profile exists, then drives the sheet with QTest keys and clicks. Broken naming
 * rules are caught by the sheet itself, which shows a problem text and disables Confirm; a name
 * already taken passes the sheet and is refused by the model, which raises a notice while the
 * sheet stays open. An empty NamingRequest means creating, and a request with a profile means
 * renaming it.
 */
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Settings/ProfileNameSheet.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/ui/support/ModelFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

using namespace morvex;
using Language = ProfileSettings::Language;

class ProfileNameSheetTests : public QObject {
    Q_OBJECT

private slots:
    // Rows give a typed name, the problem text expected under the field, and whether Confirm is
    // enabled.
    void eachBrokenRuleShowsItsTextAndDisablesConfirm_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem"); // empty: none shown
        QTest::addColumn<bool>("enabled");
        // An empty name shows no text at all but still leaves Confirm disabled.
        QTest::newRow("empty") << ""
                               << "" << false;
        QTest::newRow("leading space")
            << " Ann"
            << "A profile name cannot start or end with a space" << false;
        QTest::newRow("trailing space")
            << "Ann "
            << "A profile name cannot start or end with a space" << false;
        // QString(24, 'a') is exactly the 24-character limit, so it is accepted; the row below
        // with 25 is refused.
        QTest::newRow("24 characters") << QString(24, 'a') << "" << true;
        QTest::newRow("25 characters")
            << QString(25, 'a') << "A profile name has at most 24 characters" << false;
        // The tab between "An" and "n" is the control character.
        QTest::newRow("control character")
            << "An\tn"
            << "A profile name cannot hold control characters" << false;
        QTest::newRow("valid and unused") << "Ann Lee"
                                          << "" << true;
    }
    void eachBrokenRuleShowsItsTextAndDisablesConfirm() {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        QFETCH(bool, enabled);
        test::ModelFixture fixture;
        auto model = fixture.makeModel();
        QVERIFY(test::waitIdle(*model));
        // A second profile exists, yet no row's name clashes with "Bea", so only the rules decide
        // here.
        QVERIFY(model->createProfile("Bea"));
        // The rules' words stay English in every language.
        model->setLanguage(Language::japanese);
        QVERIFY(test::waitIdle(*model));
        // The empty request opens the sheet for a new profile.
        ProfileNameSheet sheet(*model, {});
        sheet.show();
        sheet.nameField()->insert(name);
        QCOMPARE(sheet.problemLabel()->isVisible(), !problem.isEmpty());
        if (!problem.isEmpty())
            QCOMPARE(sheet.problemLabel()->text(), problem);
        QCOMPARE(sheet.confirmButton()->isEnabled(), enabled);
        QCOMPARE(sheet.windowTitle(), QString("新規プロフィール"));

        const std::size_t before = model->profileList().size();
        // Return confirms only when Confirm is enabled: the list grows by one and the sheet
        // closes, while otherwise nothing is added and the sheet stays open.
        QTest::keyClick(sheet.nameField(), Qt::Key_Return);
        QVERIFY(test::waitIdle(*model));
        QCOMPARE(model->profileList().size(), before + (enabled ? 1 : 0));
        QCOMPARE(sheet.isVisible(), !enabled);
        // An invalid name never reaches the model, so no notice is raised.
        QVERIFY(!model->notice());
    }

    // A name another profile has breaks no rule: confirming asks the model,
    // which refuses it with its notice in the UI language, and the sheet
    // stays open with the name.
    void aTakenNameIsRefusedOnConfirming_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // "bea" clashes with the existing "Bea", so the check ignores case, and the message
        // repeats the name as typed.
        QTest::newRow("English") << Language::english << false << "bea"
                                 << "Cannot create the profile"
                                 << "A profile is already called bea";
        QTest::newRow("Japanese") << Language::japanese << false << "Bea"
                                  << "プロフィールを作成できません"
                                  << "「Bea」という名前のプロフィールはすでにあります";
        QTest::newRow("Simplified Chinese") << Language::chinese << false << "Bea"
                                            << "无法创建 Profile"
                                            << "已有名为 Bea 的 Profile";
        QTest::newRow("Traditional Chinese") << Language::traditionalChinese << false << "Bea"
                                             << "無法創建 Profile"
                                             << "已有名為 Bea 的 Profile";
        // "Default" is taken by the unnamed profile's shown name.
        QTest::newRow("the unnamed profile's shown name") << Language::english << false << "Default"
                                                          << "Cannot create the profile"
                                                          << "A profile is already called Default";
        // The rename row renames the current profile, so the taken name "Bea" is another
        // profile's.
        QTest::newRow("rename") << Language::english << true << "Bea"
                                << "Cannot rename the profile"
                                << "A profile is already called Bea";
    }
    void aTakenNameIsRefusedOnConfirming() {
        QFETCH(Language, language);
        QFETCH(bool, rename);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, message);
        test::ModelFixture fixture;
        auto model = fixture.makeModel();
        QVERIFY(test::waitIdle(*model));
        QVERIFY(model->createProfile("Bea"));
        model->setLanguage(language);
        QVERIFY(test::waitIdle(*model));
        NamingRequest request;
        // The rename request starts with an empty name, so the typed keys form the whole name.
        if (rename)
            request = {.profile = model->profile(), .name = ""};
        ProfileNameSheet sheet(*model, request);
        sheet.show();
        QTest::keyClicks(sheet.nameField(), name);
        // A taken name breaks no rule, so Confirm is enabled before the click.
        QVERIFY(!sheet.problemLabel()->isVisible());
        QVERIFY(sheet.confirmButton()->isEnabled());

        const auto before = model->profileList();
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.nameField()->text(), name);
        QVERIFY(model->notice());
        QCOMPARE(model->notice()->title, title);
        QCOMPARE(model->notice()->message, message);
        // The profile list is left exactly as it was.
        QCOMPARE(model->profileList(), before);
    }

    void renameStartsFromTheCurrentNameAndKeepsAnUnchangedOne() {
        test::ModelFixture fixture;
        auto model = fixture.makeModel();
        QVERIFY(test::waitIdle(*model));
        QVERIFY(model->createProfile("Bea"));
        // Finds the profile named "Bea" by scanning the list.
        Profile bea;
        for (const Profile& profile : model->profileList())
            if (profile.name == "Bea")
                bea = profile;
        // The request's name fills the field, and the title and button switch to the rename
        // wording.
        ProfileNameSheet sheet(*model, {.profile = bea, .name = "Bea"});
        sheet.show();
        QCOMPARE(sheet.windowTitle(), QString("Rename Profile"));
        QCOMPARE(sheet.confirmButton()->text(), QString("Rename"));
        QCOMPARE(sheet.nameField()->text(), QString("Bea"));
        // Its own name is not taken by another profile.
        QVERIFY(sheet.confirmButton()->isEnabled());
        // Confirming the unchanged name closes the sheet and raises no notice.
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QVERIFY(!sheet.isVisible());
        QVERIFY(!model->notice());

        ProfileNameSheet again(*model, {.profile = bea, .name = "Bea"});
        again.show();
        // Selecting everything first lets the typed "Beatrix" replace "Bea" instead of being added
        // to it.
        again.nameField()->selectAll();
        QTest::keyClicks(again.nameField(), "Beatrix");
        QTest::mouseClick(again.confirmButton(), Qt::LeftButton);
        QVERIFY(!again.isVisible());
        QVERIFY(std::any_of(model->profileList().begin(), model->profileList().end(),
                            [](const Profile& p) { return p.name == "Beatrix"; }));
    }

    void aFailedCreateKeepsTheSheetOpen() {
        test::ModelFixture fixture;
        auto model = fixture.makeModel();
        QVERIFY(test::waitIdle(*model));
        // A file stands where the profiles folder was: no profile can be made.
        std::filesystem::rename(fixture.root.profiles(), fixture.folder / "profiles-away");
        test::writeFile(fixture.root.profiles(), "not a folder");
        ProfileNameSheet sheet(*model, {});
        sheet.show();
        QTest::keyClicks(sheet.nameField(), "Cleo");
        // The failed create keeps the sheet open with the typed name and shows the model's notice.
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.nameField()->text(), QString("Cleo"));
        QVERIFY(model->notice());
        QCOMPARE(model->notice()->title, QString("Cannot create the profile"));
    }

    void cancelAndEscapeOnlyClose() {
        test::ModelFixture fixture;
        auto model = fixture.makeModel();
        QVERIFY(test::waitIdle(*model));
        // Runs once with the Cancel button and once with Escape.
        for (bool escape : {false, true}) {
            ProfileNameSheet sheet(*model, {});
            sheet.show();
            QTest::keyClicks(sheet.nameField(), "Dana");
            if (escape)
                QTest::keyClick(&sheet, Qt::Key_Escape);
            else
                QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
            QVERIFY(!sheet.isVisible());
            // Only the fixture's one starting profile exists: closing created nothing.
            QCOMPARE(model->profileList().size(), std::size_t(1));
        }
    }
};

QTEST_MAIN(ProfileNameSheetTests)
#include "ProfileNameSheetTests.moc"
