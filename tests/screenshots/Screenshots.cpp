// Looks at the launcher: starts it on a temporary data root with sample apps
// installed and a local Store serving a small sample catalogue, then saves a
// picture of every page at the minimum and the default window size, light and
// dark, in English and Japanese. Run under a display (scripts/screenshots
// uses Xvfb); the pictures go to the folder given as the first argument.

#include "MorvexUI/App/AppModel.h"
#include "MorvexUI/App/MorvexScene.h"
#include "MorvexUI/App/Navigation.h"
#include "MorvexUI/App/RootView.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <nlohmann/json.hpp>

using namespace morvex;
using nlohmann::json;

namespace {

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

json summary(const SampleApp& app) {
    return {{"repo", std::string("github.com/samples/") + app.id},
            {"id", app.id},
            {"name", app.name},
            {"names", {{"ja", app.ja}}},
            {"category", app.category},
            {"color", app.color},
            {"description", "A sample for looking at the pages."},
            {"targets", json::array({"x86_64-apple-darwin"})},
            {"downloads", 1234}};
}

void serveCatalogue(test::TestStore& store) {
    json all = json::array();
    for (const SampleApp& app : samples)
        all.push_back(summary(app));
    json featured = {{"hero", json::array({all[0]})},
                     {"sections", json::array({{{"id", "new"},
                                                {"title", "New and noteworthy"},
                                                {"titles", {{"ja", "注目の新作"}}},
                                                {"morvexes", all}}})}};
    store.answer("GET", "/api/v1/featured", test::TestStore::Reply(200, featured.dump()));
    store.answer("GET", "/api/v1/morvexes", [all](const test::TestStore::Request& request) {
        json items = json::array();
        for (const auto& [key, value] : request.queryItems) {
            if (key == "category") {
                for (const json& item : all)
                    if (item["category"] == value)
                        items.push_back(item);
                return test::TestStore::Reply(200, json{{"morvexes", items}}.dump());
            }
        }
        return test::TestStore::Reply(200, json{{"morvexes", all}}.dump());
    });
    for (const SampleApp& app : samples) {
        json detail = summary(app);
        detail["kind"] = "app";
        detail["version"] = "1.0.0";
        detail["tag"] = "v1.0.0";
        detail["tiers"] = json::array({"full"});
        detail["packages"] = json::array();
        store.answer("GET", std::string("/api/v1/morvexes/github.com/samples/") + app.id,
                     test::TestStore::Reply(200, detail.dump()));
    }
    store.answer("POST", "/api/v1/updates", test::TestStore::Reply(200, R"({"updates":[]})"));
}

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

    test::TemporaryFolder folder;
    test::TestStore store;
    serveCatalogue(store);
    const DataRoot root(folder / "root");
    {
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
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((folder / "cache").string()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((folder / "runtime").string()));
    DataRoot::Environment environment = DataRoot::processEnvironment();
    environment["MORVEX_PREFIX"] = root.url().string();
    environment["MORVEX_STORE_API"] = test::TestStore::onLocalhost(store.apiURL());
    environment["MORVEX_UPDATE_FEED"] = store.url() + "/files/latest.json";

    MorvexScene scene(environment);
    scene.showWindow();
    AppModel& model = scene.model();
    RootView& window = scene.window();
    settle(500);

    const std::pair<ProfileSettings::Language, const char*> languages[] = {
        {ProfileSettings::Language::english, "en"}, {ProfileSettings::Language::japanese, "ja"}};
    const std::pair<ProfileSettings::Appearance, const char*> appearances[] = {
        {ProfileSettings::Appearance::light, "light"}, {ProfileSettings::Appearance::dark, "dark"}};
    const std::pair<QSize, const char*> sizes[] = {{RootView::minimumWindowSize, "minimum"},
                                                   {RootView::defaultWindowSize, "default"}};
    int saved = 0;
    for (const auto& [language, languageName] : languages) {
        model.setLanguage(language);
        for (const auto& [appearance, appearanceName] : appearances) {
            model.setAppearance(appearance);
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
            }
        }
    }
    std::printf("saved %d pictures in %s\n", saved, qPrintable(output));
    return saved > 0 ? 0 : 1;
}
