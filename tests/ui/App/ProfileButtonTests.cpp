/*
 * Tests the profile button in the sidebar: its name label, accessible name and caption, and the
 * menu that lists profiles, switches between them and opens Settings. Each test builds a window
 * over an app model through WindowFixture and calls refresh() before reading the menu, so the menu
 * reflects the model's profiles. menuLines flattens the menu into strings so a whole menu can be
 * compared at once, and entry finds one action to trigger.
 */
#include "MorvexUI/App/ProfileButton.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/App/Sidebar.h"
#include "MorvexUI/Common/ElidedLabel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/ui/support/WindowFixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace morvex;
using Language = ProfileSettings::Language;

namespace {

// The menu as the user sees it: section titles, entries (a check mark
// before the current profile) and "-" for dividers.
QStringList menuLines(QMenu& menu) {
    QStringList lines;
    // A separator with text is a section title and shows in brackets, a bare separator is a
    // divider, and an entry with an icon is taken as the checked current profile.
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            lines << (action->text().isEmpty() ? "-" : "[" + action->text() + "]");
        else
            lines << (action->icon().isNull() ? "" : "✓ ") + action->text();
    }
    return lines;
}

// Returns the first entry that is not a separator and has exactly this text, or null when none
// matches; callers trigger the result directly.
QAction* entry(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && action->text() == text)
            return action;
    return nullptr;
}

} // namespace

class ProfileButtonTests : public QObject {
    Q_OBJECT

private slots:
    void anUnnamedProfileShowsAsDefault_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<QString>("caption");
        // An unnamed profile shows the localized default name. The accessible name is the caption,
        // a colon and the name: an ASCII colon and a space in English, and a full-width colon with
        // no space in the other rows.
        QTest::newRow("English") << Language::english << "Default"
                                 << "Profile: Default"
                                 << "Profile";
        QTest::newRow("Japanese") << Language::japanese << "デフォルト"
                                  << "プロフィール：デフォルト"
                                  << "プロフィール";
        QTest::newRow("Simplified Chinese") << Language::chinese << "默认"
                                            << "Profile：默认"
                                            << "Profile";
        QTest::newRow("Traditional Chinese") << Language::traditionalChinese << "預設"
                                             << "Profile：預設"
                                             << "Profile";
    }
    void anUnnamedProfileShowsAsDefault() {
        QFETCH(Language, language);
        QFETCH(QString, name);
        QFETCH(QString, accessible);
        QFETCH(QString, caption);
        test::WindowFixture f;
        f.setLanguage(language);
        ProfileButton& button = *f.window->sidebar()->profileButton();
        QCOMPARE(button.nameLabel()->text(), name);
        QCOMPARE(button.accessibleName(), accessible);
        // The caption is one of the button's labels, and which one is not fixed, so any label with
        // that text counts.
        const auto labels = button.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel* label) { return label->text() == caption; }));
        // refresh() fills the menu; its second line, after the section title, is the checked
        // current profile.
        button.refresh();
        QCOMPARE(menuLines(*button.profileMenu()).at(1), "✓ " + name);
    }

    void theMenuListsProfilesAndSettings() {
        test::WindowFixture f;
        ProfileButton& button = *f.window->sidebar()->profileButton();
        button.refresh();
        // A fresh model has only the unnamed profile, shown as the checked Default between the
        // Switch Profile title and Settings.
        QCOMPARE(menuLines(*button.profileMenu()),
                 QStringList({"[Switch Profile]", "✓ Default", "-", "Settings…"}));
        QVERIFY(f.model->createProfile("Ann"));
        // Profiles made within one second list in the order of their random ids.
        QTRY_COMPARE(menuLines(*button.profileMenu()).size(), 5);
        QStringList lines = menuLines(*button.profileMenu());
        QCOMPARE(lines.first(), QString("[Switch Profile]"));
        QCOMPARE(lines.mid(3), QStringList({"-", "Settings…"}));
        // The two profile lines are compared as a set because their order follows the random ids.
        QCOMPARE(QSet<QString>(lines.begin() + 1, lines.begin() + 3),
                 QSet<QString>({"✓ Default", "Ann"}));
    }

    void choosingAProfileSwitchesToIt() {
        test::WindowFixture f;
        ProfileButton& button = *f.window->sidebar()->profileButton();
        QVERIFY(f.model->createProfile("Ann Lee"));
        const std::string before = f.model->profile().id;
        button.refresh();
        // The current one changes nothing.
        entry(*button.profileMenu(), "Default")->trigger();
        QVERIFY(test::waitIdle(*f.model));
        QCOMPARE(f.model->profile().id, before);

        entry(*button.profileMenu(), "Ann Lee")->trigger();
        // The label changes only once the model has moved to the new profile, so it is polled.
        QTRY_COMPARE(button.nameLabel()->text(), QString("Ann Lee"));
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(f.model->profile().id != before);
        QCOMPARE(button.accessibleName(), QString("Profile: Ann Lee"));
        // After the switch the check mark sits on Ann Lee, and Default is listed without it.
        QVERIFY(menuLines(*button.profileMenu()).contains("✓ Ann Lee"));
        QVERIFY(menuLines(*button.profileMenu()).contains("Default"));
    }

    void switchingIsRefusedWhileAnAppRuns() {
        test::WindowFixture f;
        // The app is installed straight into the library and then reloaded, so the model lists it
        // before it is launched.
        f.installDirectly(f.writeApp("com.example.sleeper", "Sleeper"));
        f.model->reloadApps();
        QVERIFY(test::waitFor([&] { return !f.model->apps().empty(); }));
        QVERIFY(f.model->createProfile("Ann"));
        const Profile before = f.model->profile();
        f.model->launch(f.model->apps().front());
        QVERIFY(test::waitFor([&] { return f.model->isRunning("com.example.sleeper"); }));

        ProfileButton& button = *f.window->sidebar()->profileButton();
        button.refresh();
        entry(*button.profileMenu(), "Ann")->trigger();
        // While the app runs, choosing another profile raises a notice, and both the profile and
        // the label stay as they were.
        QTRY_VERIFY(f.model->notice());
        QCOMPARE(f.model->notice()->title, QString("Quit the open apps first"));
        QCOMPARE(f.model->profile(), before);
        QCOMPARE(button.nameLabel()->text(), QString("Default"));
    }

    void settingsClearsTheSearchAndShowsTheSettingsPage() {
        test::WindowFixture f;
        StoreModel& store = *f.model->storeModel();
        QTest::keyClicks(f.window->searchField(), "star");
        ProfileButton& button = *f.window->sidebar()->profileButton();
        button.refresh();
        // The Settings entry is found by its object name, so the lookup holds in any language.
        button.profileMenu()->findChild<QAction*>("openSettings")->trigger();
        // Opening Settings clears the search text typed before and shows the settings page.
        QCOMPARE(store.query(), QString());
        QCOMPARE(f.model->section(), Page::settings);
        QCOMPARE(f.window->currentPage()->objectName(), QString("settingsPage"));
    }

    void aLongNameIsCutToOneLineWithTheChevronInPlace() {
        test::WindowFixture f;
        const QString longName = "Wilhelmina Abernathy";
        // The current profile is renamed to a long name, and the sidebar is then narrowed to 200
        // pixels so the label must cut it.
        QVERIFY(f.model->renameProfile(f.model->profile().id, longName));
        ProfileButton& button = *f.window->sidebar()->profileButton();
        QTRY_COMPARE(button.nameLabel()->text(), longName);
        f.window->sidebar()->setFixedWidth(200);
        // shownText is what is drawn, cut with an ellipsis, while text() and the accessible name
        // keep the full name; the label must end inside the button so the chevron keeps its place.
        QTRY_VERIFY(button.nameLabel()->shownText().endsWith(QString("…")));
        QVERIFY(button.nameLabel()->geometry().right() < button.width());
        QCOMPARE(button.accessibleName(), "Profile: " + longName);
    }

    void theButtonOpensItsMenuFromTheKeyboard() {
        test::WindowFixture f;
        ProfileButton& button = *f.window->sidebar()->profileButton();
        button.setFocus();
        QTRY_VERIFY(button.hasFocus());
        // Space on the focused button opens the menu, which is then closed so it does not stay
        // open after the test.
        QTest::keyClick(&button, Qt::Key_Space);
        QTRY_VERIFY(button.profileMenu()->isVisible());
        button.profileMenu()->close();
    }
};

QTEST_MAIN(ProfileButtonTests)
#include "ProfileButtonTests.moc"
