// Looks at the launcher: starts it on a temporary data root with sample apps
// installed and a local Store serving a small sample catalogue, then saves a
// picture of every page at the minimum and the default window size, light and
// dark, in English and Japanese. Run under a display (scripts/screenshots
// uses Xvfb); the pictures go to the folder given as the first argument.

#include "MorvexUI/App/MorvexScene.h"
#include "MorvexUI/App/Navigation.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/screenshots/FlashScreenshots.h"
#include "tests/screenshots/StoreScreenshots.h"
#include "tests/screenshots/UpdateScreenshots.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TemporaryFolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <cstdio>

using namespace morvex;

namespace {

// One installed sample app: its id, plus the English name, Japanese name and colour that go into
// its manifest.
struct SampleApp {
    const char* id;
    const char* name;
    const char* ja;
    const char* category;
    const char* color;
};

const SampleApp samples[] = {
    {"io.pixelfolk.starminer", "Star Miner", "スターマイナー", "game", "#3366FF"},
    {"io.lumen.notes", "Notes", "ノート", "app", "#F2A33A"},
    {"io.retro.blocks", "Falling Blocks Deluxe Edition", "落ちものブロック デラックス", "game",
     "#2FB67C"},
    {"io.tools.calc", "Calculator", "電卓", "app", "#8E5BD9"},
    {"io.arcade.racer", "Night Racer", "ナイトレーサー", "game", "#D94B5B"},
};

// Runs the event loop for `ms` milliseconds, in 20 ms slices with 5 ms sleeps, so timers, replies
// and repaints can land before a picture is taken. Zero or less runs no pass at all.
void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: morvex-screenshots <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);

    // Holds the data root, packages, keys, cache and runtime folders of this run.
    test::TemporaryFolder folder;
    // The Store pages show the demo catalogue of scripts/run --demo.
    test::StoreFixture demo;
    demo.fillDemo();
    const DataRoot root(folder / "root");
    {
        // Scoped so the library is destroyed before the scene opens the same root. Each sample is
        // written as a .mvx package in the temporary folder and installed, with a callback that
        // answers false to whatever it is asked.
        AppLibrary library(root);
        for (const SampleApp& app : samples) {
            test::PackageBuilder builder(app.id);
            builder.manifest["name"] = app.name;
            builder.manifest["names"] = {{"ja", app.ja}};
            builder.manifest["color"] = app.color;
            const auto package = builder.write(folder / (std::string(app.id) + ".mvx"));
            library.install(package, std::nullopt, [](const std::string&) { return false; });
        }
    }
    // Set before the environment is copied below, so the launcher's cache and runtime files go to
    // the temporary folder and not the user's.
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((folder / "cache").string()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((folder / "runtime").string()));
    DataRoot::Environment environment = DataRoot::processEnvironment();
    // The scene takes the sample root, the demo Store and the demo Store's update feed from this
    // copy, not from the process environment.
    environment["MORVEX_PREFIX"] = root.url().string();
    environment["MORVEX_STORE_API"] = demo.apiURL();
    environment["MORVEX_UPDATE_FEED"] = demo.store.url() + "/files/latest.json";

    MorvexScene scene(environment);
    AppModel& model = scene.model();
    RootView& window = scene.window();
    // Made before showWindow, which starts the update checks, so the models already use the local
    // feeds; its keys are made in the temporary folder.
    test::UpdateScreenshots updates(model, window, folder.path(), settle);
    scene.showWindow();
    settle(500);

    const std::pair<ProfileSettings::Language, const char*> languages[] = {
        {ProfileSettings::Language::english, "en"}, {ProfileSettings::Language::japanese, "ja"}};
    const std::pair<ProfileSettings::Appearance, const char*> appearances[] = {
        {ProfileSettings::Appearance::light, "light"}, {ProfileSettings::Appearance::dark, "dark"}};
    const std::pair<QSize, const char*> sizes[] = {{RootView::minimumWindowSize, "minimum"},
                                                   {RootView::defaultWindowSize, "default"}};
    test::StoreScreenshots storeViews(model, window, demo);
    test::FlashScreenshots flash(model, window, settle);
    // Each of the 8 language, appearance and size combinations adds one picture per page, one
    // empty library, up to 5 Store views, up to 13 Flash states and one update prompt.
    int saved = 0;
    for (const auto& [language, languageName] : languages) {
        model.setLanguage(language);
        for (const auto& [appearance, appearanceName] : appearances) {
            model.setAppearance(appearance);
            // A new language or palette restyles and rebuilds every page;
            // the first picture waits for that to end.
            settle(1500);
            for (const auto& [size, sizeName] : sizes) {
                window.resize(size);
                for (Page page : allPages) {
                    goToPage(model, page);
                    settle(700);
                    const QString name =
                        QString("%1/%2-%3-%4-%5.png")
                            .arg(output, languageName, appearanceName, sizeName, rawValue(page));
                    if (window.grab().save(name))
                        ++saved;
                }
                // The library's empty state, with its favorites filter on.
                model.setShowFavoritesOnly(true);
                goToPage(model, Page::library);
                settle(700);
                if (window.grab().save(QString("%1/%2-%3-%4-library-no-favorites.png")
                                           .arg(output, languageName, appearanceName, sizeName)))
                    ++saved;
                // Turned off again, so the library pages of the next size show every app.
                model.setShowFavoritesOnly(false);
                // Each helper answers how many pictures it saved; all three share a prefix such as
                // "ja-dark-default".
                saved += storeViews.save(
                    output, QString("%1-%2-%3").arg(languageName, appearanceName, sizeName));
                saved += flash.save(
                    output, QString("%1-%2-%3").arg(languageName, appearanceName, sizeName));
                saved += updates.save(
                    output, QString("%1-%2-%3").arg(languageName, appearanceName, sizeName));
            }
        }
    }
    std::printf("saved %d pictures in %s\n", saved, qPrintable(output));
    // Fails only when not a single picture could be saved.
    return saved > 0 ? 0 : 1;
}
