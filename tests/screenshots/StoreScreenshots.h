#pragma once

// Pictures of the Store views that no sidebar row leads to: the search
// results, a search that finds nothing and one that fails, and item detail
// pages (one with a build for this computer and screenshots, one for
// handhelds only), taken from the demo catalogue.

#include "MorvexUI/App/RootView.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/ui/support/StoreFixture.h"

#include <QElapsedTimer>
#include <QThread>
#include <utility>

namespace morvex::test {

class StoreScreenshots {
public:
    StoreScreenshots(AppModel& model, RootView& window, StoreFixture& demo)
        : model_(model), window_(window), demo_(demo) {}

    // Saves them as <folder>/<prefix>-<view>.png; answers how many were saved.
    int save(const QString& folder, const QString& prefix) {
        StoreModel* store = model_.storeModel();
        if (!store)
            return 0;
        int saved = 0;
        auto grab = [&](const char* view) {
            settle(1200);
            if (window_.grab().save(QString("%1/%2-%3.png").arg(folder, prefix, view)))
                ++saved;
        };
        store->setQuery("o");
        grab("search");
        store->setQuery("zzzz");
        grab("search-nothing");
        demo_.store.addFault(
            "/api/v1/morvexes",
            TestStore::Fault::fail(500, R"({"error": {"code": "broken", "message": "Something )"
                                        R"(broke while looking for that"}})"));
        store->setQuery("zzzzz");
        grab("search-failed");
        store->setQuery("");
        const std::pair<const char*, const char*> details[] = {{"star-miner", "detail"},
                                                               {"pocket-racer", "detail-handheld"}};
        for (const auto& [slug, view] : details) {
            store->setPath({demo_.summary(slug)});
            grab(view);
        }
        store->setPath({});
        settle(300);
        return saved;
    }

private:
    static void settle(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }

    AppModel& model_;
    RootView& window_;
    StoreFixture& demo_;
};

} // namespace morvex::test
