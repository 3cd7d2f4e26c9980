/*
 * UI tests of the Settings page: the home-shortened path helper, the data folder button, language
 * and appearance pickers, the open-at-login switch, profile rows and their menu, the Store mirror
 * field and the download center. Fixture sets MORVEX_PREFIX, XDG_CONFIG_HOME and HOME to places
 * inside the test's folder before opening the page, so the data root, the autostart entry and the
 * "~" shortening all land there. Tests act through the view's widgets, then read the model or the
 * files to see what the page did. Desktop::recorded gives the URLs the page asked to open, and
 * Dialogs::answerNextQuestion sets the answer to the next question the page asks.
 */
#include "MorvexCore/Shared/LoginItem.h"
#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Desktop.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Common/PageScroll.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Settings/ProfileNameSheet.h"
#include "MorvexUI/Settings/SettingsView.h"
#include "MorvexUI/Settings/StoreSettings.h"
#include "tests/ui/support/PageFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

using namespace morvex;
using namespace morvex::test;
namespace fs = std::filesystem;

namespace {

// The Settings page, with the home and configuration folders inside the
// test's folder. Its Store is the test Store; a mirror set here is only
// written down, as no app comes from it, so nothing asks that mirror anything.
struct Fixture : PageFixture<SettingsView> {
    // The data root is the folder of that name in the test's folder, its home.
    explicit Fixture(bool withApp = false, const std::string& rootName = "root") {
        // The environment is filled before open, so the page and its model are built with these
        // values.
        root = DataRoot(folder / rootName);
        // The model's data root is this test's root folder.
        environment["MORVEX_PREFIX"] = root.url().string();
        // The login entry is written under this folder, as openAtLoginWritesAndRemovesTheEntry
        // reads it from "config/autostart".
        environment["XDG_CONFIG_HOME"] = (folder / "config").string();
        // With HOME as the test's folder, the root shows as "~/" followed by rootName.
        environment["HOME"] = folder.path().string();
        // With withApp, the "Sleeper" app is installed directly before the page opens.
        if (withApp)
            installDirectly(writeApp("com.example.sleeper", "Sleeper"));
        open({900, 900});
    }

    QWidget* profileRow(const Profile& profile) const {
        // Each profile row is found by its object name "profile:" plus the profile's id; the
        // result is null when no such row exists.
        return view->findChild<QWidget*>(QString::fromStdString("profile:" + profile.id));
    }
    // Returns the first profile with this name, throwing when none has it.
    const Profile& named(const std::string& name) const {
        for (const Profile& profile : model->profileList())
            if (profile.name == name)
                return profile;
        throw std::runtime_error("no profile " + name);
    }
    QAction* menuAction(const Profile& profile, const char* name) const {
        // The row's actions live in the menu of its "profileMoreButton", found by object name.
        auto* more = profileRow(profile)->findChild<QToolButton*>("profileMoreButton");
        return more->menu()->findChild<QAction*>(name);
    }
};

} // namespace

class SettingsViewTests : public QObject {
    Q_OBJECT

private slots:
    void homeIsShortenedOnlyAtAFolderBoundary_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("shown");
        // Path, home and expected text: home is replaced by "~" only when it ends at a folder
        // boundary.
        QTest::newRow("below home") << "/home/ann/.local/share/Morvex"
                                    << "/home/ann"
                                    << "~/.local/share/Morvex";
        QTest::newRow("home with a trailing slash") << "/home/ann/x"
                                                    << "/home/ann/"
                                                    << "~/x";
        // The home folder itself becomes a bare "~".
        QTest::newRow("home itself") << "/home/ann"
                                     << "/home/ann"
                                     << "~";
        // "/home/anna/x" starts with "/home/ann" but "anna" is another folder, so nothing is
        // shortened.
        QTest::newRow("a longer folder name") << "/home/anna/x"
                                              << "/home/ann"
                                              << "/home/anna/x";
        QTest::newRow("home inside the path") << "/data/home/ann/x"
                                              << "/home/ann"
                                              << "/data/home/ann/x";
        // Only the leading home is replaced: "/home/ann/home/ann" becomes "~/home/ann".
        QTest::newRow("home appearing twice") << "/home/ann/home/ann"
                                              << "/home/ann"
                                              << "~/home/ann";
        QTest::newRow("outside home") << "/srv/morvex"
                                      << "/home/ann"
                                      << "/srv/morvex";
        // A home of "/" shortens nothing, and neither does an empty home.
        QTest::newRow("root as home") << "/srv/morvex"
                                      << "/"
                                      << "/srv/morvex";
        QTest::newRow("no home") << "/srv/morvex"
                                 << ""
                                 << "/srv/morvex";
    }

    void homeIsShortenedOnlyAtAFolderBoundary() {
        QFETCH(QString, path);
        QFETCH(QString, home);
        QFETCH(QString, shown);
        QCOMPARE(homeAbbreviatedPath(path, home), shown);
    }

    // The button shows the folder's name as it is: an "&" in it marks no
    // shortcut letter.
    void theDataFolderButtonRevealsTheRoot_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "root";
        QTest::newRow("with an ampersand") << "R&D Games";
        QTest::newRow("with two") << "Tom && Ann";
    }
    void theDataFolderButtonRevealsTheRoot() {
        QFETCH(QString, name);
        // The root folder is named after the row, so its path ends in that name.
        Fixture f(false, name.toStdString());
        QPushButton* button = f.view->dataFolderButton();
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
        QVERIFY(access);
        // The accessible name keeps the ampersand as typed: "~/R&D Games".
        QCOMPARE(access->text(QAccessible::Name), "~/" + name);
        // No mnemonic is found in the button's text, so no "&" there marks a shortcut letter.
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
        // The click asks to open the root folder as a local file URL.
        QCOMPARE(Desktop::recorded(),
                 QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(f.root.url().string()))});
    }

    void theLanguageRedrawsEveryText() {
        Fixture f;
        QComboBox* picker = f.view->languagePicker();
        QCOMPARE(picker->itemText(0), QString("System"));
        // setCurrentIndex does not emit activated, so the test emits it as a user's pick would;
        // index 2 is Japanese, as the settings check shows.
        picker->setCurrentIndex(2);
        emit picker->activated(2);
        // Waits for the page to redraw in Japanese.
        QTRY_COMPARE(f.view->scroll()->title(), QString("設定"));
        QCOMPARE(f.model->settings().language, ProfileSettings::Language::japanese);
        QCOMPARE(f.view->languagePicker()->itemText(0), QString("システムに従う"));
        // The picker keeps Japanese selected after its items are rebuilt in the new language.
        QCOMPARE(f.view->languagePicker()->currentIndex(), 2);
        QCOMPARE(f.view->openAtLoginSwitch()->text(), QString("ログイン時にMorvexを開く"));
        QCOMPARE(f.view->appearancePicker()->button(2)->text(), QString("ダーク"));
        QCOMPARE(f.view->findChild<QPushButton*>("newProfileButton")->text(),
                 QString("新規プロフィール…"));
        // The default profile's shown name is translated too.
        QCOMPARE(f.profileRow(f.model->profile())->findChild<QLabel*>("profileName")->text(),
                 QString("デフォルト"));
        QCOMPARE(f.view->findChild<QPushButton*>("saveMirrorButton")->text(), QString("保存"));
        QCOMPARE(f.view->findChild<QLabel*>("noDownloadsLabel")->text(),
                 QString("ダウンロードはありません"));
    }

    void appearanceSwitchesThePalette() {
        Fixture f;
        // Segment 2 is the dark appearance.
        QTest::mouseClick(f.view->appearancePicker()->button(2), Qt::LeftButton);
        QTRY_VERIFY(isDarkPalette(QApplication::palette()));
        QCOMPARE(f.model->settings().appearance, ProfileSettings::Appearance::dark);
        // The chosen segment stands out in the dark palette too.
        const QColor highlight = QApplication::palette().color(QPalette::Highlight);
        // The checked segment's button colour equals the palette's highlight, and the unchecked
        // one differs.
        QTRY_COMPARE(f.view->appearancePicker()->button(2)->palette().color(QPalette::Button),
                     highlight);
        QVERIFY(f.view->appearancePicker()->button(1)->palette().color(QPalette::Button) !=
                highlight);
        // Choosing segment 1 leaves the dark palette and checks that segment.
        QTest::mouseClick(f.view->appearancePicker()->button(1), Qt::LeftButton);
        QTRY_VERIFY(!isDarkPalette(QApplication::palette()));
        QTRY_VERIFY(f.view->appearancePicker()->button(1)->isChecked());
    }

    // A choice the settings file refused is not shown: the pickers go back to
    // the setting still in force.
    void aRefusedChoiceIsNotShown_data() {
        QTest::addColumn<QString>("picker");
        QTest::newRow("language") << "language";
        QTest::newRow("appearance") << "appearance";
    }
    void aRefusedChoiceIsNotShown() {
        QFETCH(QString, picker);
        Fixture f;
        const ProfileSettings before = f.model->settings();
        // A folder where the settings file goes: it cannot be written.
        const fs::path file =
            f.root.profiles() / f.model->profile().id / "launcher" / "settings.ini";
        fs::remove(file);
        fs::create_directories(file);
        // A child inside the folder keeps the path a non-empty folder, so the settings file cannot
        // be written there.
        fs::create_directories(file / "keep");
        if (picker == "language") {
            QComboBox* language = f.view->languagePicker();
            // Finds the item whose data is 2, the Japanese choice, rather than assuming its index.
            const int japanese = language->findData(2);
            language->setCurrentIndex(japanese);
            emit language->activated(japanese);
        } else {
            QTest::mouseClick(f.view->appearancePicker()->button(2), Qt::LeftButton);
        }
        QTRY_VERIFY(f.model->notice());
        QCOMPARE(f.model->notice()->title, QString("Cannot save the setting"));
        // The settings and both pickers fall back to the values in force before the pick.
        QCOMPARE(f.model->settings(), before);
        QCOMPARE(f.view->languagePicker()->currentData().toInt(), int(before.language));
        QCOMPARE(f.view->appearancePicker()->checkedId(), int(before.appearance));
        // The title is still English, so the refused language was never applied.
        QCOMPARE(f.view->scroll()->title(), QString("Settings"));
    }

    void openAtLoginWritesAndRemovesTheEntry() {
        Fixture f;
        // The entry goes into the autostart folder under XDG_CONFIG_HOME.
        const fs::path entry = f.folder / "config" / "autostart" / LoginItem::entryName;
        QCheckBox* toggle = f.view->openAtLoginSwitch();
        QVERIFY(!toggle->isChecked());
        // Space toggles the checkbox through the keyboard, as a user would.
        QTest::keyClick(toggle, Qt::Key_Space);
        QTRY_VERIFY(fs::exists(entry));
        QTRY_VERIFY(toggle->isChecked());
        std::ifstream text(entry);
        std::string content((std::istreambuf_iterator<char>(text)), {});
        // The written file is a desktop entry with an Exec line.
        QVERIFY(content.starts_with("[Desktop Entry]\n"));
        QVERIFY(content.find("\nExec=") != std::string::npos);

        QTest::keyClick(toggle, Qt::Key_Space);
        QTRY_VERIFY(!fs::exists(entry));
        QTRY_VERIFY(!toggle->isChecked());

        // The state is the file's, read again each time: an entry written by
        // hand shows as on, and one switched off by hand as off.
        fs::create_directories(entry.parent_path());
        // std::ofstream truncates, so each write replaces the whole entry.
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=morvex\n";
        f.view->readOpenAtLogin();
        QTRY_VERIFY(toggle->isChecked());
        // An entry with Hidden=true is read as off even though the file exists.
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=morvex\nHidden=true\n";
        f.view->readOpenAtLogin();
        QTRY_VERIFY(!toggle->isChecked());
    }

    void profileRowsAndTheirActions() {
        Fixture f;
        QVERIFY(f.model->createProfile("Ann"));
        QVERIFY(waitIdle(*f.model));
        const Profile current = f.model->profile();
        const Profile ann = f.named("Ann");
        // Waits for the new profile's row to appear.
        QTRY_VERIFY(f.profileRow(ann) != nullptr);

        QWidget* mine = f.profileRow(current);
        // The current profile's row has the in-use label, no switch button and a disabled delete
        // action.
        QVERIFY(mine->findChild<QLabel*>("profileInUse"));
        QVERIFY(!mine->findChild<QPushButton*>("switchProfileButton"));
        QVERIFY(!f.menuAction(current, "deleteProfileAction")->isEnabled());
        // The more button's accessible name carries the profile's shown name.
        QCOMPARE(mine->findChild<QToolButton*>("profileMoreButton")->accessibleName(),
                 QString("More for Default"));
        // Ann's row is the opposite: no in-use label, a switch button and an enabled delete
        // action.
        QWidget* hers = f.profileRow(ann);
        QVERIFY(!hers->findChild<QLabel*>("profileInUse"));
        QVERIFY(hers->findChild<QPushButton*>("switchProfileButton"));
        QVERIFY(f.menuAction(ann, "deleteProfileAction")->isEnabled());

        // Rename opens the shared name sheet with the stored name, a new one each time.
        f.menuAction(ann, "renameProfileAction")->trigger();
        QVERIFY(f.view->nameSheet());
        QCOMPARE(f.view->nameSheet()->nameField()->text(), QString("Ann"));
        // Kept to show that the next rename opens a sheet with a new request id.
        const QUuid first = f.view->nameSheet()->request().id;
        f.view->nameSheet()->nameField()->setText("Bea");
        f.view->nameSheet()->submit();
        QVERIFY(waitIdle(*f.model));
        // The row is still found by id after the rename, and its label shows the new name.
        QTRY_VERIFY(f.profileRow(ann) &&
                    f.profileRow(ann)->findChild<QLabel*>("profileName")->text() == "Bea");
        f.menuAction(ann, "renameProfileAction")->trigger();
        QVERIFY(f.view->nameSheet()->request().id != first);
        f.view->nameSheet()->reject();

        // New Profile… starts empty.
        QTest::mouseClick(f.view->findChild<QPushButton*>("newProfileButton"), Qt::LeftButton);
        // A new-profile sheet has a request without a profile and an empty field.
        QTRY_VERIFY(f.view->nameSheet() && !f.view->nameSheet()->request().profile);
        QCOMPARE(f.view->nameSheet()->nameField()->text(), QString());
        f.view->nameSheet()->reject();

        // Delete asks; cancelling keeps her, confirming deletes her.
        Dialogs::answerNextQuestion(1);
        f.menuAction(ann, "deleteProfileAction")->trigger();
        QVERIFY(waitIdle(*f.model));
        QCOMPARE(f.model->profileList().size(), std::size_t(2));
        Dialogs::answerNextQuestion(0);
        f.menuAction(ann, "deleteProfileAction")->trigger();
        QTRY_COMPARE(f.model->profileList().size(), std::size_t(1));
        // Both questions used the current name "Bea", not "Ann".
        QCOMPARE(Dialogs::asked(), (QStringList{"Delete Bea?", "Delete Bea?"}));
        QTRY_VERIFY(f.profileRow(ann) == nullptr);
    }

    void aProfileWithARunningAppIsNotDeleted() {
        Fixture f(true);
        QVERIFY(f.model->createProfile("Ann"));
        const Profile ann = f.named("Ann");
        // Ann becomes the current profile and her Sleeper app is launched.
        f.model->switchProfile(ann.id);
        QVERIFY(waitIdle(*f.model));
        QCOMPARE(f.model->profile().id, ann.id);
        f.model->launch(f.model->apps().front());
        // Allows up to 3000 ms for the app to be running.
        QTRY_VERIFY_WITH_TIMEOUT(f.model->isRunning("com.example.sleeper"), 3000);

        // The current profile offers no deletion, and a request for it is refused.
        QTRY_VERIFY(f.profileRow(ann) && f.profileRow(ann)->findChild<QLabel*>("profileInUse"));
        QVERIFY(!f.menuAction(ann, "deleteProfileAction")->isEnabled());
        Dialogs::answerNextQuestion(0);
        // The menu action is disabled, so askDelete is called directly; even a confirmed question
        // is refused by the model with a notice.
        f.view->askDelete(ann);
        QTRY_VERIFY(f.model->notice().has_value());
        QVERIFY(waitIdle(*f.model));
        // Ann's profile folder and both profiles remain.
        QVERIFY(fs::exists(f.model->profiles().directory(ann.id)));
        QCOMPARE(f.model->profileList().size(), std::size_t(2));
    }

    void mirrorDomainIsCheckedAndNormalised_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("inUse"); // empty: refused
        // Rows give the typed domain and the domain expected in use, or empty when it is refused.
        QTest::newRow("upper case and blanks") << "  Mirror.Example.COM "
                                               << "mirror.example.com";
        // An empty field stands for the official domain, "morvex.io".
        QTest::newRow("empty is the official one") << ""
                                                   << "morvex.io";
        QTest::newRow("a space inside") << "mirror example.com"
                                        << "";
        // A last label of only digits is refused even though the rest is a valid name.
        QTest::newRow("a last label of digits") << "mirror.123"
                                                << "";
    }

    void mirrorDomainIsCheckedAndNormalised() {
        QFETCH(QString, typed);
        QFETCH(QString, inUse);
        Fixture f;
        StoreSettings* store = f.view->storeSettings();
        const QString before = f.model->mirrorDomain();
        store->domainField()->setText(typed);
        QTest::mouseClick(f.view->findChild<QPushButton*>("saveMirrorButton"), Qt::LeftButton);
        QVERIFY(waitIdle(*f.model));
        // A refused domain shows the error under the field, keeps the typed text and leaves the
        // domain in use unchanged.
        if (inUse.isEmpty()) {
            QCOMPARE(store->error(),
                     std::optional<QString>("Enter a domain like mirror.example.org"));
            QVERIFY(store->errorLabel()->isVisible());
            QCOMPARE(store->domainField()->text(), typed);
            QCOMPARE(f.model->mirrorDomain(), before);
        } else {
            QCOMPARE(store->error(), std::nullopt);
            QCOMPARE(f.model->mirrorDomain(), inUse);
            // An accepted domain is shown in the field in its normalised form.
            QCOMPARE(store->domainField()->text(), inUse);
        }
    }

    void theDownloadCenterFollowsALiveDownload() {
        Fixture f;
        const std::string repo = "github.com/someone/game";
        const std::string id = "com.example.game";
        const auto release = f.publish(repo, id, "Game", "1.0", 2 << 20);
        // Slow enough to watch and cancel half way.
        f.store.addFault("/files/" + release.package.file,
                         TestStore::Fault::slow(64 * 1024, std::chrono::milliseconds(20)), 10);
        StoreSettings* center = f.view->storeSettings();
        auto* none = center->findChild<QLabel*>("noDownloadsLabel");
        // No context and no callback are given, as this test watches only the page.
        f.model->startDownload(id, "Game", {}, AppModel::installFromStoreOperation(repo), nullptr,
                               {});
        QTRY_VERIFY(center->downloadRow(id) != nullptr);
        QWidget* row = center->downloadRow(id);
        QVERIFY(none->isHidden());
        QCOMPARE(row->findChild<QLabel*>("downloadName")->text(), QString("Game"));
        auto* bar = row->findChild<QProgressBar*>("downloadProgress");
        auto* cancel = row->findChild<QPushButton*>("cancelDownloadButton");
        auto* phase = row->findChild<QLabel*>("downloadPhase");
        // Waits until the bar is partly filled, strictly between zero and its maximum.
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() > 0 && bar->value() < bar->maximum());
        // While downloading, the bar and Cancel show and the phase label is hidden.
        QVERIFY(bar->isVisible() && cancel->isVisible() && phase->isHidden());

        // While it runs the Store stays where it is.
        const QString domain = f.model->mirrorDomain();
        center->domainField()->setText("mirror.example.com");
        QTest::mouseClick(f.view->findChild<QPushButton*>("saveMirrorButton"), Qt::LeftButton);
        // Saving during the download leaves the domain as it was and resets the field to it.
        QCOMPARE(f.model->mirrorDomain(), domain);
        QCOMPARE(center->domainField()->text(), domain);

        QTest::mouseClick(cancel, Qt::LeftButton);
        // The row switches to "Cancelling…" at once, hiding Cancel and the bar, and leaves once
        // the job ends.
        QCOMPARE(phase->text(), QString("Cancelling…"));
        QVERIFY(phase->isVisible() && cancel->isHidden() && bar->isHidden());
        QTRY_VERIFY(center->downloadRow(id) == nullptr);
        QVERIFY(none->isVisible());
        QVERIFY(waitIdle(*f.model));
        QVERIFY(f.model->apps().empty());
        QVERIFY(!f.model->notice());

        // Run to its end, the row says it is installing, without a way to
        // cancel, and leaves when the app is in the library.
        bool sawInstalling = false;
        // Each list change in the installing phase sets sawInstalling from the row as it is then,
        // so the last such change decides it.
        QObject::connect(f.model.get(), &AppModel::storeDownloadsChanged, center, [&] {
            if (QWidget* now = center->downloadRow(id);
                now != nullptr && !f.model->storeDownloads().empty() &&
                f.model->storeDownloads().front().installing)
                sawInstalling = now->findChild<QLabel*>("downloadPhase")->text() == "Installing…" &&
                                now->findChild<QPushButton*>("cancelDownloadButton")->isHidden();
        });
        f.model->startDownload(id, "Game", {}, AppModel::installFromStoreOperation(repo), nullptr,
                               {});
        QTRY_VERIFY(center->downloadRow(id) != nullptr);
        // The full download and install may take up to 30000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(f.model->apps().size() == 1, 30000);
        QTRY_VERIFY(center->downloadRow(id) == nullptr);
        QVERIFY(sawInstalling);
        QVERIFY(none->isVisible());
    }

    void restoreGoesBackToTheOfficialStore() {
        Fixture f;
        StoreSettings* store = f.view->storeSettings();
        // apply sets the mirror directly, without the field and the save button.
        store->apply("mirror.example.com");
        QVERIFY(waitIdle(*f.model));
        QCOMPARE(f.model->mirrorDomain(), QString("mirror.example.com"));
        QTest::mouseClick(f.view->findChild<QPushButton*>("restoreOfficialButton"), Qt::LeftButton);
        QVERIFY(waitIdle(*f.model));
        // Restore goes back to "morvex.io" and shows it in the field.
        QCOMPARE(f.model->mirrorDomain(), QString("morvex.io"));
        QCOMPARE(store->domainField()->text(), QString("morvex.io"));
        QVERIFY(f.view->findChild<QLabel*>("noDownloadsLabel")->isVisible());
    }
};

// QTEST_MAIN supplies main for these tests; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_MAIN(SettingsViewTests)
#include "SettingsViewTests.moc"
