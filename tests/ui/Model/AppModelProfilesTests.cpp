/*
 * Tests AppModel's profile management: creating, renaming, switching and deleting profiles, and
 * toggling favorites. The Fixture installs one sleeper app before making the model, so a test can
 * launch it and check that profile switches and deletions are refused while it runs. Checks cover
 * the current profile, the profile list, the settings on disk, notices and whether anything was
 * logged. Names are compared as sets because the list order of profiles made together is not
 * fixed.
 */
#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/ui/support/ModelFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <filesystem>

using namespace morvex;
namespace fs = std::filesystem;
using Language = ProfileSettings::Language;

namespace {

// Profiles made within one second list in the order of their random ids.
std::set<std::string> names(const std::vector<Profile>& profiles) {
    std::set<std::string> result;
    for (const Profile& profile : profiles)
        result.insert(profile.name);
    return result;
}

// Finds a profile by name in the model's current list and throws if none matches, so a missing
// profile fails the test where it is asked for.
const Profile& named(const AppModel& model, const std::string& name) {
    for (const Profile& profile : model.profileList())
        if (profile.name == name)
            return profile;
    throw std::runtime_error("no profile named " + name);
}

// A model with one installed app that sleeps until it is stopped.
struct Fixture : test::ModelFixture {
    // The app is installed before makeModel so it is already in apps(); launchSleeper relies on it
    // being the only one, taking apps().front().
    Fixture() {
        installDirectly(writeApp("com.example.sleeper", "Sleeper"));
        model = makeModel();
    }
    // Launches the app under the current profile and waits until it shows as running.
    bool launchSleeper() {
        model->launch(model->apps().front());
        return test::waitFor([&] { return model->isRunning("com.example.sleeper"); });
    }
    std::unique_ptr<AppModel> model;
};

} // namespace

class AppModelProfilesTests : public QObject {
    Q_OBJECT

private slots:
    // createProfile adds a profile but does not switch to it. The first profile has an empty name,
    // which is why "" appears in every expected set.
    void createAndRename() {
        Fixture f;
        AppModel& model = *f.model;
        const Profile first = model.profile();
        QVERIFY(model.createProfile("Ann"));
        QCOMPARE(model.profile(), first);
        QCOMPARE(names(model.profileList()), (std::set<std::string>{"", "Ann"}));

        // Another profile's new name leaves the current one alone.
        QSignalSpy profileChanged(&model, &AppModel::profileChanged);
        QVERIFY(model.renameProfile(named(model, "Ann").id, "Bea"));
        QCOMPARE(profileChanged.count(), 0);
        QCOMPARE(names(model.profileList()), (std::set<std::string>{"", "Bea"}));
        // The current profile's new name shows at once.
        QVERIFY(model.renameProfile(first.id, "Cy"));
        QCOMPARE(model.profile().name, std::string("Cy"));
        QCOMPARE(profileChanged.count(), 1);
        QVERIFY(!model.notice());
    }

    void refusedNamesBecomeNotices_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("createTitle");
        QTest::addColumn<QString>("renameTitle");
        QTest::newRow("english") << Language::english << "Cannot create the profile"
                                 << "Cannot rename the profile";
        QTest::newRow("japanese") << Language::japanese << "プロフィールを作成できません"
                                  << "プロフィール名を変更できません";
        QTest::newRow("chinese") << Language::chinese << "无法创建 Profile"
                                 << "无法重命名 Profile";
        QTest::newRow("traditional") << Language::traditionalChinese << "無法創建 Profile"
                                     << "無法重新命名 Profile";
    }
    void refusedNamesBecomeNotices() {
        QFETCH(Language, language);
        QFETCH(QString, createTitle);
        QFETCH(QString, renameTitle);
        Fixture f;
        AppModel& model = *f.model;
        model.setLanguage(language);
        QVERIFY(model.createProfile("Ann"));
        // "ann" is refused after "Ann", so names clash without regard to case; the refused create
        // leaves the list at two.
        QVERIFY(!model.createProfile("ann"));
        QCOMPARE(model.notice()->title, createTitle);
        QCOMPARE(model.profileList().size(), std::size_t(2));
        // A name with a leading space is refused and the current profile keeps its empty name.
        QVERIFY(!model.renameProfile(model.profile().id, " padded"));
        QCOMPARE(model.notice()->title, renameTitle);
        QCOMPARE(model.profile().name, std::string());
    }

    void switchLoadsTheOtherProfilesSettings() {
        Fixture f;
        AppModel& model = *f.model;
        QVERIFY(model.createProfile("Ann"));
        const Profile ann = named(model, "Ann");
        ProfileSettings settings;
        settings.language = Language::japanese;
        settings.favorites = {"com.example.sleeper"};
        // The settings are written straight into Ann's store before the switch, so they can only
        // match afterwards if the switch loads them from disk.
        ProfileStore{model.profiles().directory(ann.id)}.saveSettings(settings);

        model.switchProfile(ann.id);
        QVERIFY(test::waitIdle(model));
        QCOMPARE(model.profile(), ann);
        QCOMPARE(model.settings(), settings);
        // The switch is also recorded on disk as the current id, not only in the model.
        QCOMPARE(*model.profiles().currentID(), ann.id);
        QVERIFY(!model.notice());
    }

    void switchingIsRefusedWhileAnyAppRuns() {
        Fixture f;
        AppModel& model = *f.model;
        QVERIFY(model.createProfile("Ann"));
        const Profile first = model.profile();
        QVERIFY(f.launchSleeper());
        // The log text is kept so the test can prove that the refused switch writes no log line.
        const QString logBefore = model.log().text();

        // Switching to the current profile does nothing, apps or not.
        model.switchProfile(first.id);
        QVERIFY(test::waitIdle(model));
        QVERIFY(!model.notice());

        model.switchProfile(named(model, "Ann").id);
        QVERIFY(test::waitIdle(model));
        QCOMPARE(model.profile(), first);
        QVERIFY(model.notice());
        QCOMPARE(model.notice()->title, QString("Quit the open apps first"));
        QCOMPARE(model.notice()->message,
                 QString("Apps that are open keep their saves in the current profile."));
        QCOMPARE(model.log().text(), logBefore);
        QCOMPARE(*model.profiles().currentID(), first.id);
    }

    // Deleting is refused only for the profile whose saves a running app uses; the other profile
    // can be deleted even while an app runs.
    void deletingIsRefusedOnlyForTheProfileInUse() {
        Fixture f;
        AppModel& model = *f.model;
        QVERIFY(model.createProfile("Ann"));
        QVERIFY(model.createProfile("Bea"));
        const Profile ann = named(model, "Ann"), bea = named(model, "Bea");
        model.switchProfile(ann.id);
        QVERIFY(test::waitIdle(model));
        QVERIFY(f.launchSleeper());
        // The refused switch leaves a notice, which is cleared so the later checks see only their
        // own.
        model.switchProfile(bea.id); // refused: the app runs
        QVERIFY(test::waitIdle(model));
        model.setNotice(std::nullopt);
        QCOMPARE(model.profile(), ann);

        // Bea has no running app: she can go.
        model.deleteProfile(bea.id);
        QVERIFY(test::waitIdle(model));
        QVERIFY(!model.notice());
        QCOMPARE(names(model.profileList()), (std::set<std::string>{"", "Ann"}));

        // The app runs under Ann: refused, and nothing is logged.
        f.killRunningApps();
        QVERIFY(model.createProfile("Cy"));
        const QString logBefore = model.log().text();
        model.refreshRunning();
        QVERIFY(test::waitIdle(model));
        QVERIFY(f.launchSleeper());
        // Ann is also the current profile, yet the running-app refusal is the one shown, and its
        // folder stays on disk.
        model.deleteProfile(ann.id);
        QVERIFY(test::waitIdle(model));
        QCOMPARE(model.notice()->title, QString("Quit the open apps first"));
        QCOMPARE(model.notice()->message, QString("An app is still using this profile's saves."));
        QCOMPARE(model.log().text(), logBefore);
        QVERIFY(fs::exists(model.profiles().directory(ann.id)));
    }

    void aFailedDeletionStillReloadsTheList() {
        Fixture f;
        AppModel& model = *f.model;
        QVERIFY(model.createProfile("Ann"));
        // Made behind the model's back: only a reload shows it.
        model.profiles().create("Bea");
        model.deleteProfile(model.profile().id); // the current one cannot go
        QVERIFY(test::waitIdle(model));
        QCOMPARE(model.notice()->title, QString("Cannot delete the profile"));
        QCOMPARE(names(model.profileList()), (std::set<std::string>{"", "Ann", "Bea"}));
        QVERIFY(model.log().text().contains("Cannot delete the profile: "));
    }

    void favoritesToggle() {
        Fixture f;
        AppModel& model = *f.model;
        // Favorites need not be installed apps; they keep the order in which they were marked, and
        // toggling again removes one.
        model.toggleFavorite("com.example.b");
        model.toggleFavorite("com.example.a");
        QCOMPARE(model.settings().favorites,
                 (std::vector<std::string>{"com.example.b", "com.example.a"}));
        QVERIFY(model.isFavorite("com.example.a"));
        model.toggleFavorite("com.example.b");
        QCOMPARE(model.settings().favorites, (std::vector<std::string>{"com.example.a"}));
        // Each toggle saves at once: the settings read back from the profile's store equal the
        // model's.
        QCOMPARE(ProfileStore{model.profiles().directory(model.profile().id)}.loadSettings(),
                 model.settings());
    }
};

QTEST_MAIN(AppModelProfilesTests)
#include "AppModelProfilesTests.moc"
