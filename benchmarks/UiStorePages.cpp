// The Store pages with many items: the longest stall of the GUI thread's
// event loop (5 ms timer probe) while the Games page shows a shelf of 500
// items, the Discover page a horizontal shelf of 500 and the search 100
// results, each scrolled from end to end while their icons and covers load
// from the test Store over loopback. The figure to meet is 50 ms, with the
// decoded images held in memory under the image loader's bound. The loading
// runs on worker threads, so no outside tool is a peer for this.
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexUI/Common/ImageLoader.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/DiscoverView.h"
#include "MorvexUI/Store/LazyGrid.h"
#include "MorvexUI/Store/SearchResultsView.h"
#include "MorvexUI/Store/Shelf.h"
#include "MorvexUI/Store/ShelfPage.h"
#include "MorvexUI/Store/StoreModel.h"
#include "benchmarks/BenchmarkSupport.h"
#include "benchmarks/UiBenchmarkSupport.h"
#include "tests/support/TestStore.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace morvex;
using json = nlohmann::json;

namespace {

std::string png(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, width, height);
    fill.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 160, 200));
    fill.setColorAt(1, QColor::fromHsv(seed * 53 % 360, 200, 90));
    painter.fillRect(image.rect(), fill);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string onLocalhost(std::string url) {
    return url.replace(url.find("127.0.0.1"), 9, "localhost");
}

// A Store with `count` games, each with its own icon and cover URL.
struct ManyItems {
    test::TestStore store;
    json items = json::array();

    explicit ManyItems(int count) {
        std::vector<std::string> icons, covers;
        for (int variant = 0; variant < 16; ++variant) {
            icons.push_back(png(128, 128, variant));
            covers.push_back(png(960, 540, variant + 100));
        }
        for (int i = 0; i < count; ++i) {
            std::string slug = "game" + std::to_string(i);
            items.push_back(
                {{"repo", "github.com/bench/" + slug},
                 {"id", "io.bench." + slug},
                 {"name", "Game number " + std::to_string(i)},
                 {"description", "A game among many, to see the page stay smooth."},
                 {"category", "game"},
                 {"color", "#3A7BD5"},
                 {"icon_url", onLocalhost(store.addFile(slug + "-icon.png", icons[i % 16]))},
                 {"cover_url", onLocalhost(store.addFile(slug + "-cover.png", covers[i % 16]))},
                 {"targets", json::array({"x86_64-apple-darwin"})}});
        }
        json list = {{"morvexes", items}};
        json featured = {
            {"hero", json::array({items[0]})},
            {"sections", json::array({{{"id", "many"}, {"title", "Many"}, {"morvexes", items}}})}};
        store.answer("GET", "/api/v1/featured", test::TestStore::Reply(200, featured.dump()));
        store.answer("GET", "/api/v1/morvexes", test::TestStore::Reply(200, list.dump()));
        store.answer("POST", "/api/v1/updates", test::TestStore::Reply(200, R"({"morvexes":[]})"));
    }
};

struct Work {
    fs::path folder = bench::makeWorkFolder();
    ~Work() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Scrolls the bar from its start to its end in steps, one step per 15 ms,
// while measuring; answers the longest stall in ms.
double scrollThrough(QScrollBar* bar, double& seconds) {
    int step = std::max(bar->pageStep() / 2, 40);
    QTimer mover;
    mover.setInterval(15);
    bool atEnd = false;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        if (bar->value() >= bar->maximum()) {
            atEnd = true;
            return;
        }
        bar->setValue(bar->value() + step);
    });
    mover.start();
    // Then a second to let the last images arrive.
    std::optional<std::chrono::steady_clock::time_point> ended;
    return bench::longestStall(
        [&] {
            if (atEnd && !ended)
                ended = std::chrono::steady_clock::now();
            return ended && std::chrono::steady_clock::now() - *ended > std::chrono::seconds(1);
        },
        seconds);
}

void report(benchmark::State& state, double stall) {
    state.counters["longest_stall_ms"] = stall;
    state.counters["image_MiB"] = double(ImageLoader::shared().memoryBytes()) / (1 << 20);
    state.counters["image_bound_MiB"] = double(ImageLoader::shared().memoryLimit()) / (1 << 20);
}

template <typename Page>
void run(benchmark::State& state, int count, const std::function<Page*(AppModel&)>& make,
         const std::function<QScrollBar*(Page*)>& bar,
         const std::function<void(AppModel&)>& start) {
    Work work;
    ManyItems items(count);
    double longest = 0;
    for (auto _ : state) {
        fs::remove_all(work.folder / "root");
        DataRoot::Environment environment = DataRoot::processEnvironment();
        environment["MORVEX_PREFIX"] = (work.folder / "root").string();
        environment["MORVEX_STORE_API"] = onLocalhost(items.store.apiURL());
        AppModel model(DataRoot(work.folder / "root"), Platform::current(), environment);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        Page* page = make(model);
        layout->addWidget(page);
        window.resize(1280, 860);
        window.show();
        start(model);
        double seconds = 0;
        double waiting = bench::longestStall([&] { return bar(page) != nullptr; }, seconds);
        double scrolling = scrollThrough(bar(page), seconds);
        state.SetIterationTime(seconds);
        // The longest stall of all the runs, the first (cold) one included.
        longest = std::max({longest, waiting, scrolling});
        report(state, longest);
    }
    state.counters["peak_MiB"] = bench::maxRSSMiB();
}

QScrollBar* pageBar(QWidget* page, const char* gridName) {
    auto* grid = page->findChild<LazyGrid*>(gridName);
    if (!grid || grid->count() == 0)
        return nullptr;
    for (QWidget* up = grid->parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up))
            return area->verticalScrollBar();
    return nullptr;
}

void GamesPage500(benchmark::State& state) {
    run<ShelfPage>(
        state, 500, [](AppModel& model) { return new ShelfPage(model, StoreModel::Shelf::games); },
        [](ShelfPage* page) { return pageBar(page, "shelfGrid"); }, [](AppModel&) {});
}

void DiscoverShelf500(benchmark::State& state) {
    run<DiscoverView>(
        state, 500, [](AppModel& model) { return new DiscoverView(model); },
        [](DiscoverView* page) -> QScrollBar* {
            auto* shelf = page->findChild<Shelf*>();
            return shelf ? shelf->horizontalScrollBar() : nullptr;
        },
        [](AppModel&) {});
}

void SearchResults100(benchmark::State& state) {
    run<SearchResultsView>(
        state, 100, [](AppModel& model) { return new SearchResultsView(model); },
        [](SearchResultsView* page) { return pageBar(page, "listGrid"); },
        [](AppModel& model) { model.storeModel()->setQuery("game"); });
}

} // namespace

BENCHMARK(GamesPage500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(DiscoverShelf500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SearchResults100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A fresh disk cache: every image comes over the loopback.
    Work cache;
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.folder.string()));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
