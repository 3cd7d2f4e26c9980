/*
 * Tests the Store model against a test HTTP Store: loading the featured document and shelves,
 * search, detail pages, installs, localised messages, and finding an app or cover from a Store
 * item. One StoreFixture, made in initTestCase, serves every test. init builds a fresh
 * ModelFixture pointed at that Store's API address and installs a list-endpoint handler that reads
 * per-category and per-query replies from maps guarded by a mutex. Tests fill those maps through
 * answerShelf and answerSearch, may set a hook that delays or blocks list requests, then call
 * startModels. load, waitFor and waitIdle turn the model's asynchronous callbacks into blocking
 * checks.
 */
#include "MorvexCore/Store/StoreDetail.h"
#include "MorvexUI/Base/ErrorMessage.h"
#include "MorvexUI/Base/Worker.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/ModelFixture.h"
#include "tests/ui/support/StoreFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

using namespace morvex;
using namespace morvex::test;
using namespace Qt::StringLiterals;
using json = nlohmann::json;
using Shelf = StoreModel::Shelf;
using Language = ProfileSettings::Language;

namespace {

// Endpoints the tests both answer and count requests on. The list path serves shelves, chosen by
// category, and searches, chosen by q.
const std::string featuredPath = "/api/v1/featured";
const std::string listPath = "/api/v1/morvexes";
const std::string updatesPath = "/api/v1/updates";

// Lower-cases the name and removes plain spaces, so "Star Miner" becomes "starminer". That is why
// coverOfAnInstalledApp expects io.example.starminer and a cover under /starminer/.
std::string slugOf(const std::string& name) {
    return QString::fromStdString(name).toLower().remove(u' ').toStdString();
}

// One Store item as the lists give it.
json itemJSON(const std::string& name, const std::string& category = "game",
              const std::string& repoName = {}) {
    // A repoName changes only the repository, while id and cover still come from the name.
    // itemJSON("Comet", "game", "comet-twin") therefore gives github.com/example/comet-twin with
    // the same app id io.example.comet as Comet.
    const std::string slug = slugOf(name);
    return {{"repo", "github.com/example/" + (repoName.empty() ? slug : repoName)},
            {"id", "io.example." + slug},
            {"name", name},
            {"category", category},
            {"cover_url", "https://img.example.org/" + slug + "/cover.png"}};
}

// The optional from fromJSON is dereferenced as is, so callers pass only items the tests know to
// be complete.
StoreSummary summaryOf(const json& item) {
    return *StoreSummary::fromJSON(item);
}

// Keeps list order, so comparing the result checks order as well as membership.
std::vector<std::string> reposOf(const std::vector<StoreSummary>& items) {
    std::vector<std::string> repos;
    for (const StoreSummary& item : items)
        repos.push_back(item.repo);
    return repos;
}

// Wraps the items under "morvexes", the body shape the list endpoint answers with.
std::string listJSON(const std::vector<json>& items) {
    return json{{"morvexes", items}}.dump();
}

// The code is always "down". Tests look for the message text in model errors and notices.
std::string errorJSON(const std::string& message) {
    return json{{"error", {{"code", "down"}, {"message", message}}}}.dump();
}

} // namespace

// The test Store answering the featured document, the shelves, searches,
// details and install offers, and the real models on a fresh data root.
class StoreModelTests : public QObject {
    Q_OBJECT

private:
    // The Store side lives for the whole program; each test gets a fresh data root.
    std::unique_ptr<StoreFixture> storeSide;
    // Points into storeSide and stays valid as long as storeSide does, which is the whole run.
    TestStore* store = nullptr;
    // Replaced in every init, which gives each test its own data root.
    std::unique_ptr<ModelFixture> fixture;
    // Null until startModels; cleanup waits for it to go idle only when it exists.
    std::unique_ptr<AppModel> app;
    // The application model's own Store model.
    StoreModel* model = nullptr;
    // Cleared first in cleanup, so no tester outlives the list model it watches.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

    // What the list endpoint answers, by category, and by query for searches.
    std::mutex answersLock;
    // Keyed by the category query item, such as "game" or "app". A key with no entry gets a 404
    // reply.
    std::map<std::string, TestStore::Reply> shelfAnswers;
    // Keyed by the exact q value the request carries.
    std::map<std::string, TestStore::Reply> searchAnswers;
    // Runs before the list endpoint answers, outside the lock.
    std::function<void(const TestStore::Request&)> beforeListAnswer;

    void startModels();
    void answerShelf(const std::string& category, TestStore::Reply reply);
    void answerSearch(const std::string& query, TestStore::Reply reply);
    void answerEverything();
    StoreSummary publish(const json& item, std::size_t padding = 0);
    // Counts requests logged for the path since the last clearRequests, which init calls.
    std::size_t requestCount(const std::string& path) const { return store->requests(path).size(); }
    bool load();
    void setLanguage(Language language);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadIsSharedByEveryCaller();
    void firstFailureInOrderDecides_data();
    void firstFailureInOrderDecides();
    void updateStatusesAreAskedAfterEveryLoad();
    void reloadingTheSameAnswersChangesNothing();
    void searchWaitsForTypingToPause();
    void blankQueryAndPath();
    void staleSearchAnswerIsDropped();
    void failedSearchUntilTriedAgain();
    void detailKeepsTheLastGoodAnswer();
    void installShowsProgressThenTheApp();
    void getPressedTwiceStartsOneJob();
    void failedInstallBecomesANotice();
    void cancelledOrRefusedInstallShowsNothing();
    void messagesFollowTheProfileLanguage();
    void installedAppOfAnItem();
    void coverOfAnInstalledApp();
};

// One Store serves every test: the shared HTTP session keeps its connections
// open, and a server waits for open connections when it stops.
void StoreModelTests::initTestCase() {
    // Created once and kept until the program ends. Each init clears its request log and sets its
    // handlers again.
    storeSide = std::make_unique<StoreFixture>();
    store = &storeSide->store;
}

void StoreModelTests::init() {
    fixture = std::make_unique<ModelFixture>();
    // Copies only the API address from the Store side, so the model reaches the shared Store while
    // the rest of its environment stays fresh.
    fixture->environment["MORVEX_STORE_API"] = storeSide->environment.at("MORVEX_STORE_API");
    {
        // Held because the list handler reads these maps and the hook under the same mutex while
        // the Store answers.
        std::lock_guard guard(answersLock);
        shelfAnswers.clear();
        searchAnswers.clear();
        beforeListAnswer = nullptr;
    }
    // Starts each test's request counts from zero.
    store->clearRequests();
    // A request with q is treated as a search. Any other request looks up its category, and a
    // missing category looks up the empty key.
    store->answer("GET", listPath, [this](const TestStore::Request& request) {
        const std::optional<std::string> query = queryItem(request, "q");
        std::unique_lock guard(answersLock);
        // The hook is copied and the lock released while it runs. A hook that sleeps, or blocks on
        // a future as in staleSearchAnswerIsDropped, then does not hold up other requests or
        // answerShelf and answerSearch.
        if (beforeListAnswer) {
            const auto hook = beforeListAnswer;
            guard.unlock();
            hook(request);
            guard.lock();
        }
        const auto& answers = query ? searchAnswers : shelfAnswers;
        const auto found =
            answers.find(query ? *query : queryItem(request, "category").value_or(""));
        // Returns a copy, so the map entry still answers later requests.
        return found != answers.end() ? found->second : TestStore::Reply(404, errorJSON("none"));
    });
    // No update statuses by default. Featured answers 404, so a load fails at featured unless the
    // test answers it.
    storeSide->answerUpdates({});
    store->answer("GET", featuredPath, TestStore::Reply(404, errorJSON("none")));
}

void StoreModelTests::cleanup() {
    // Testers go first because they watch list models that app.reset destroys.
    testers.clear();
    // Lets pending work finish before the models are torn down.
    if (app)
        waitIdle(*app);
    // The Store model belongs to app, so the raw pointer is cleared before app goes.
    model = nullptr;
    app.reset();
    fixture.reset();
}

void StoreModelTests::startModels() {
    app = fixture->makeModel();
    model = app->storeModel();
    QVERIFY(model);
    // One tester per list: the two shelves and the search results. Each reports a broken
    // item-model contract as a QtTest failure for the rest of the test.
    for (QAbstractItemModel* list : {static_cast<QAbstractItemModel*>(model->shelf(Shelf::games)),
                                     static_cast<QAbstractItemModel*>(model->shelf(Shelf::apps)),
                                     static_cast<QAbstractItemModel*>(model->results())})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            list, QAbstractItemModelTester::FailureReportingMode::QtTest));
    // Tests begin from an idle model, after whatever start-up work it ran.
    QVERIFY(waitIdle(*app));
}

void StoreModelTests::answerShelf(const std::string& category, TestStore::Reply reply) {
    std::lock_guard guard(answersLock);
    // insert_or_assign lets a test replace an answer mid-test, as firstFailureInOrderDecides and
    // failedSearchUntilTriedAgain do.
    shelfAnswers.insert_or_assign(category, std::move(reply));
}

void StoreModelTests::answerSearch(const std::string& query, TestStore::Reply reply) {
    std::lock_guard guard(answersLock);
    searchAnswers.insert_or_assign(query, std::move(reply));
}

// The featured fixture, two games and one app.
void StoreModelTests::answerEverything() {
    store->answer("GET", featuredPath,
                  TestStore::Reply(200, TestStore::fixture("store/featured.json")));
    // Comet before Rover, the order loadIsSharedByEveryCaller expects the games shelf to keep.
    answerShelf("game", TestStore::Reply(200, listJSON({itemJSON("Comet"), itemJSON("Rover")})));
    answerShelf("app", TestStore::Reply(200, listJSON({itemJSON("Ledger", "app")})));
}

// Serves a package of the item's app and offers it for the item's repository.
StoreSummary StoreModelTests::publish(const json& item, std::size_t padding) {
    // Padding is passed on with the package. The install tests use sizes such as 4 << 20 (4 MiB)
    // so the download lasts long enough to watch progress or cancel it.
    const StoreSummary summary = summaryOf(item);
    storeSide->publish(summary.repo, summary.appID, summary.name, "1.0", padding);
    return summary;
}

// One reload, waited for to its end.
bool StoreModelTests::load() {
    // done lives on this frame. The result is waitFor's, so a reload whose callback never runs
    // fails the caller's QVERIFY.
    bool done = false;
    model->reload([&] { done = true; });
    return waitFor([&] { return done; });
}

void StoreModelTests::setLanguage(Language language) {
    // Waits until the settings report the new language before the test goes on.
    app->setLanguage(language);
    QVERIFY(waitFor([&] { return app->settings().language == language; }));
}

// --- Loading ---

void StoreModelTests::loadIsSharedByEveryCaller() {
    answerEverything();
    startModels();
    // Records each change of the shared load task, both its start and its end.
    QSignalSpy loadTaskChanges(model, &StoreModel::loadTaskChanged);

    int ended = 0;
    // Three callers during one running load. The test expects one task, one featured request, one
    // request per shelf, and all three callbacks.
    model->reload([&] { ++ended; });
    const Task running = model->loadTask();
    QVERIFY(running);
    model->reload([&] { ++ended; });
    model->loadIfNeeded([&] { ++ended; });
    QCOMPARE(model->loadTask(), running);
    QVERIFY(waitFor([&] { return ended == 3; }));

    QCOMPARE(requestCount(featuredPath), 1u);
    const auto lists = store->requests(listPath);
    QCOMPARE(lists.size(), 2u);
    using Items = std::vector<std::pair<std::string, std::string>>;
    std::set<Items> asked;
    for (const auto& request : lists)
        asked.insert(request.queryItems);
    // A set of query-item lists, because the two shelf requests may come in either order. Within
    // one request the item order must match exactly.
    QVERIFY(
        (asked == std::set<Items>{
                      {{"kind", "app"}, {"sort", "score"}, {"limit", "48"}, {"category", "game"}},
                      {{"kind", "app"}, {"sort", "score"}, {"limit", "48"}, {"category", "app"}},
                  }));
    QCOMPARE(queryItem(store->requests(featuredPath)[0], "kind"),
             std::optional<std::string>("app"));

    QVERIFY(model->featured());
    QCOMPARE(model->featured()->hero.size(), 1u);
    QCOMPARE(model->featured()->sections.size(), 2u);
    QVERIFY(model->hasShelf(Shelf::games) && model->hasShelf(Shelf::apps));
    QCOMPARE(reposOf(model->shelf(Shelf::games)->items()),
             (std::vector<std::string>{"github.com/example/comet", "github.com/example/rover"}));
    QCOMPARE(reposOf(model->shelf(Shelf::apps)->items()),
             std::vector<std::string>{"github.com/example/ledger"});
    QVERIFY(!model->error());
    QVERIFY(!model->loadTask());
    // Two changes: one when the task is set at the start and one when it is cleared at the end.
    QCOMPARE(loadTaskChanges.size(), 2);

    // Loaded: showing a page again asks for nothing.
    bool again = false;
    // After a good load the callback runs before loadIfNeeded returns, since it is checked without
    // waiting.
    model->loadIfNeeded([&] { again = true; });
    QVERIFY(again);
    QVERIFY(!model->loadTask());
    QCOMPARE(requestCount(featuredPath), 1u);
}

void StoreModelTests::firstFailureInOrderDecides_data() {
    QTest::addColumn<bool>("featuredFails");
    QTest::addColumn<bool>("gamesFails");
    QTest::addColumn<bool>("appsFails");
    QTest::addColumn<QString>("expected");

    // The multi-failure rows expect the earliest failing request, in the order featured, games,
    // apps, to give the message.
    QTest::newRow("featured") << true << false << false << u"featured is down"_s;
    QTest::newRow("games") << false << true << false << u"games is down"_s;
    QTest::newRow("apps") << false << false << true << u"apps is down"_s;
    QTest::newRow("featured before apps") << true << false << true << u"featured is down"_s;
    QTest::newRow("games before apps") << false << true << true << u"games is down"_s;
    QTest::newRow("all three") << true << true << true << u"featured is down"_s;
}

void StoreModelTests::firstFailureInOrderDecides() {
    QFETCH(bool, featuredFails);
    QFETCH(bool, gamesFails);
    QFETCH(bool, appsFails);
    QFETCH(QString, expected);

    answerEverything();
    startModels();
    QVERIFY(load());
    const std::optional<StoreFeatured> featured = model->featured();
    const auto games = model->shelf(Shelf::games)->items();
    const auto apps = model->shelf(Shelf::apps)->items();

    // The Store now fails where the row says and answers new lists elsewhere,
    // in the reverse order of asking: apps, then games, then featured.
    const TestStore::Reply newList(200, listJSON({itemJSON("Nova")}));
    const TestStore::Reply featuredReply =
        featuredFails ? TestStore::Reply(503, errorJSON("featured is down"))
                      : TestStore::Reply(
                            200, json{{"hero", json::array()}, {"sections", json::array()}}.dump());
    // Featured answers after 200 ms and games after 100 ms, while apps answers at once. With
    // several failures, the first to arrive is thus never the expected one.
    store->answer("GET", featuredPath, [featuredReply](const TestStore::Request&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return featuredReply;
    });
    {
        std::lock_guard guard(answersLock);
        // Sleeps inside the hook, outside the answers lock, so the apps reply is not held back by
        // the games delay.
        beforeListAnswer = [](const TestStore::Request& request) {
            if (queryItem(request, "category") == "game")
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
    }
    answerShelf("game", gamesFails ? TestStore::Reply(503, errorJSON("games is down")) : newList);
    answerShelf("app", appsFails ? TestStore::Reply(503, errorJSON("apps is down")) : newList);
    // Set up just before the failing load. In the "apps" row the games list gets a good new reply
    // with Nova, yet no rows may be inserted.
    QSignalSpy featuredChanges(model, &StoreModel::featuredChanged);
    QSignalSpy gameRows(model->shelf(Shelf::games), &QAbstractItemModel::rowsInserted);
    QVERIFY(load());

    QCOMPARE(model->error(), std::optional<QString>(expected));
    // Nothing of a failed load is shown: the pages keep what they had.
    QCOMPARE(model->featured(), featured);
    QVERIFY(model->shelf(Shelf::games)->items() == games);
    QVERIFY(model->shelf(Shelf::apps)->items() == apps);
    QCOMPARE(featuredChanges.size(), 0);
    QCOMPARE(gameRows.size(), 0);

    // The next good load clears the message.
    answerEverything();
    QVERIFY(load());
    QVERIFY(!model->error());
}

void StoreModelTests::updateStatusesAreAskedAfterEveryLoad() {
    // An app installed from the Store is what the update check asks about.
    const StoreSummary comet = publish(itemJSON("Comet"));
    answerEverything();
    startModels();
    bool installed = false;
    model->install(comet, [&] { installed = true; });
    QVERIFY(waitFor([&] { return installed; }));
    QVERIFY(model->installedAppForItem(comet));
    QVERIFY(waitIdle(*app));

    // Two rounds: a good load, then one whose featured request is given a 500 fault.
    for (bool fails : {false, true}) {
        if (fails)
            store->addFault(featuredPath, TestStore::Fault::fail(500, errorJSON("down")));
        // Cleared each round, so the updates request and everything after it come from this load
        // alone.
        store->clearRequests();
        QVERIFY(load());
        const auto requests = store->requests();
        const auto updates =
            std::find_if(requests.begin(), requests.end(),
                         [](const TestStore::Request& r) { return r.path == updatesPath; });
        QVERIFY2(updates != requests.end(), fails ? "after a failed load" : "after a load");
        // The update check names the Comet installed above by its app id.
        QVERIFY(json::parse(updates->body)["installed"][0]["id"] == comet.appID);
        // Asked only once the load's own answers were in.
        QCOMPARE(std::count_if(updates, requests.end(),
                               [](const TestStore::Request& r) {
                                   return r.path == featuredPath || r.path == listPath;
                               }),
                 0);
        QCOMPARE(model->error().has_value(), fails);
    }
}

void StoreModelTests::reloadingTheSameAnswersChangesNothing() {
    answerEverything();
    startModels();
    QVERIFY(load());

    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // After an identical second load, none of these model signals, and no row or data signal of
    // either shelf, may fire.
    for (auto signal : {&StoreModel::featuredChanged, &StoreModel::shelvesChanged,
                        &StoreModel::errorChanged, &StoreModel::resultsChanged})
        spies.push_back(std::make_unique<QSignalSpy>(model, signal));
    for (QAbstractItemModel* list : {static_cast<QAbstractItemModel*>(model->shelf(Shelf::games)),
                                     static_cast<QAbstractItemModel*>(model->shelf(Shelf::apps))}) {
        spies.push_back(std::make_unique<QSignalSpy>(list, &QAbstractItemModel::rowsInserted));
        spies.push_back(std::make_unique<QSignalSpy>(list, &QAbstractItemModel::rowsRemoved));
        spies.push_back(std::make_unique<QSignalSpy>(list, &QAbstractItemModel::dataChanged));
    }
    QVERIFY(load());
    for (const auto& spy : spies)
        QCOMPARE(spy->size(), 0);

    // Writing a field its own value is no change either.
    QSignalSpy queryChanges(model, &StoreModel::queryChanged);
    QSignalSpy pathChanges(model, &StoreModel::pathChanged);
    // Both are already empty after start-up, so setting them again must emit nothing.
    model->setQuery(QString());
    model->setPath({});
    QCOMPARE(queryChanges.size(), 0);
    QCOMPARE(pathChanges.size(), 0);
}

// --- Search ---

void StoreModelTests::searchWaitsForTypingToPause() {
    answerSearch("com", TestStore::Reply(200, listJSON({itemJSON("Comet")})));
    startModels();

    QSignalSpy resultsChanges(model, &StoreModel::resultsChanged);
    // Keystrokes a moment apart, each well within the pause a search waits for.
    const TypedSearch typed = typeSearch(*model, {u"c"_s, u"co"_s, u"com"_s}, 30);
    QVERIFY(model->isSearching());
    QVERIFY(waitFor([&] { return model->hasResults(); }));

    const auto searches = store->requests(listPath);
    const auto asked = searchedTexts(*store, listPath);
    QCOMPARE(asked.size(), searches.size());
    const std::string wrong = typed.wrongIn(asked);
    QVERIFY2(wrong.empty(), wrong.c_str());
    QVERIFY((searches.back().queryItems ==
             std::vector<std::pair<std::string, std::string>>{
                 {"kind", "app"}, {"sort", "score"}, {"limit", "48"}, {"q", "com"}}));
    QCOMPARE(reposOf(model->results()->items()),
             std::vector<std::string>{"github.com/example/comet"});
    QVERIFY(!model->searchError());
    // Results are pinned to one change only when a single text may be asked; otherwise earlier
    // answers may also have been shown.
    if (typed.mayBeAsked.size() == 1)
        QCOMPARE(resultsChanges.size(), 1);
}

void StoreModelTests::blankQueryAndPath() {
    answerSearch("comet", TestStore::Reply(200, listJSON({itemJSON("Comet")})));
    startModels();
    const std::vector<StoreSummary> open{summaryOf(itemJSON("Rover"))};

    // White space only: no search, and open detail pages stay.
    model->setPath(open);
    // Blank means spaces, tabs and newlines alike.
    model->setQuery(u" \t\n "_s);
    QVERIFY(!model->isSearching());
    QVERIFY(!model->hasResults());
    QVERIFY(model->path() == open);

    // Text closes the detail pages.
    model->setQuery(u"  comet "_s);
    QVERIFY(model->path().empty());
    QVERIFY(waitFor([&] { return model->hasResults(); }));
    // The blank query never reached the Store; the text went trimmed.
    const auto searches = store->requests(listPath);
    QCOMPARE(searches.size(), 1u);
    QCOMPARE(queryItem(searches[0], "q"), std::optional<std::string>("comet"));

    // Clearing the search forgets the results but leaves the path alone.
    model->setPath(open);
    model->setQuery(QString());
    QVERIFY(!model->hasResults());
    QVERIFY(model->results()->items().empty());
    QVERIFY(model->path() == open);
}

void StoreModelTests::staleSearchAnswerIsDropped() {
    // Holds the "old" search inside the Store until "new" has been answered and shown.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> oldAsked = false;
    {
        std::lock_guard guard(answersLock);
        // released is captured by value so the hook keeps the shared state. oldAsked and the rest
        // are captured by reference from this frame.
        beforeListAnswer = [&, released](const TestStore::Request& request) {
            if (queryItem(request, "q") == "old") {
                oldAsked = true;
                released.wait();
            }
        };
    }
    answerSearch("old", TestStore::Reply(200, listJSON({itemJSON("Rover")})));
    answerSearch("new", TestStore::Reply(200, listJSON({itemJSON("Comet")})));
    startModels();
    std::vector<std::vector<std::string>> shown;
    connect(model, &StoreModel::resultsChanged, this,
            [&] { shown.push_back(reposOf(model->results()->items())); });

    model->setQuery(u"old"_s);
    QVERIFY(waitFor([&] { return oldAsked.load(); }));
    model->setQuery(u"new"_s);
    // The old request is still blocked here, so the new answer arrives first.
    QVERIFY(waitFor([&] { return model->hasResults(); }));
    release.set_value();
    // Let the old request come back and its answer be delivered.
    Worker::pool().waitForDone(20000);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    QCOMPARE(reposOf(model->results()->items()),
             std::vector<std::string>{"github.com/example/comet"});
    // shown holds every result set emitted, so Rover must never appear, even for a moment.
    for (const auto& repos : shown)
        QVERIFY(repos != std::vector<std::string>{"github.com/example/rover"});
    QVERIFY(!model->searchError());
}

void StoreModelTests::failedSearchUntilTriedAgain() {
    answerSearch("comet", TestStore::Reply(503, errorJSON("Search is resting")));
    startModels();

    model->setQuery(u"comet"_s);
    QVERIFY(waitFor([&] { return model->searchError().has_value(); }));
    QCOMPARE(*model->searchError(), u"Search is resting"_s);
    QVERIFY(!model->hasResults());

    answerSearch("comet", TestStore::Reply(200, listJSON({itemJSON("Comet")})));
    // The error is checked right after restartSearch, before any answer, so the retry clears it
    // synchronously.
    model->restartSearch();
    QVERIFY(!model->searchError());
    QVERIFY(waitFor([&] { return model->hasResults(); }));
    QVERIFY(!model->searchError());
    // Two requests: the failed one and the retry.
    QCOMPARE(requestCount(listPath), 2u);
}

// --- Details ---

void StoreModelTests::detailKeepsTheLastGoodAnswer() {
    const std::string repo = "github.com/pixelfolk/star-miner";
    // The detail endpoint is the list path followed by the whole repository, slashes included.
    const std::string path = "/api/v1/morvexes/" + repo;
    const std::string detailText = TestStore::fixture("store/detail.json");
    store->answer("GET", path, TestStore::Reply(200, detailText));
    startModels();

    bool done = false;
    model->loadDetail(repo, [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(model->details().contains(repo));
    // The stored detail must equal the fixture parsed directly.
    QVERIFY(model->details().at(repo) == *StoreDetail::fromJSON(json::parse(detailText)));
    QVERIFY(model->detailErrors().empty());

    store->answer("GET", path, TestStore::Reply(500, errorJSON("Detail is resting")));
    done = false;
    model->loadDetail(repo, [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QCOMPARE(model->detailErrors().at(repo), u"Detail is resting"_s);
    // The earlier good detail stays next to the new error.
    QVERIFY(model->details().contains(repo));

    // Trying again forgets the failure at once; a page that goes away
    // cancels its request and leaves no message behind.
    QSignalSpy errorChanges(model, &StoreModel::detailErrorsChanged);
    done = false;
    // The error is checked right after loadDetail returns, with exactly one detailErrorsChanged
    // carrying the repository.
    const Task task = model->loadDetail(repo, [&] { done = true; });
    QVERIFY(!model->detailErrors().contains(repo));
    QCOMPARE(errorChanges.size(), 1);
    QCOMPARE(errorChanges[0][0].toString(), QString::fromStdString(repo));
    task->cancel();
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(!model->detailErrors().contains(repo));
    // Also when the failed answer has come but is not yet taken.
    done = false;
    const Task late = model->loadDetail(repo, [&] { done = true; });
    // Letting the pool finish means the failed answer has been fetched and waits to be delivered.
    // Cancelling must still keep its message out.
    Worker::pool().waitForDone();
    late->cancel();
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(!model->detailErrors().contains(repo));

    // A repository path the client refuses never leaves the machine.
    done = false;
    // The callback still runs, and the error is stored under the refused text itself.
    model->loadDetail("not a repository", [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(model->detailErrors().contains("not a repository"));
}

// --- Installing ---

void StoreModelTests::installShowsProgressThenTheApp() {
    const StoreSummary comet = publish(itemJSON("Comet"), 4 << 20);
    // Slow enough that progress arrives in many reports.
    store->addFault("/files/io.example.comet-1.0.mvx",
                    TestStore::Fault::slow(256 << 10, std::chrono::milliseconds(20)));
    startModels();

    std::vector<double> fractions;
    // The signal carries the repository. A fraction is recorded whenever the item is listed as
    // installing.
    connect(model, &StoreModel::installingChanged, this, [&](const QString& repo) {
        QCOMPARE(repo, QString::fromStdString(comet.repo));
        if (auto found = model->installing().find(comet.repo); found != model->installing().end())
            fractions.push_back(found->second);
    });
    bool done = false;
    bool listed = false;
    connect(app.get(), &AppModel::storeDownloadsChanged, this, [&] {
        for (const auto& row : app->storeDownloads())
            listed = listed || (row.id == comet.appID && row.name == "Comet");
    });
    model->install(comet, [&] { done = true; });
    // Set to 0.0 before install returns.
    QCOMPARE(model->installing().at(comet.repo), 0.0);
    QVERIFY(waitFor([&] { return done; }, std::chrono::seconds(60)));

    QVERIFY(listed);
    QVERIFY(model->installing().empty());
    QVERIFY(!app->notice());
    const std::optional<InstalledApp> installed = model->installedAppForItem(comet);
    QVERIFY(installed);
    QCOMPARE(installed->manifest.id, comet.appID);
    QVERIFY(std::any_of(app->apps().begin(), app->apps().end(),
                        [&](const InstalledApp& a) { return a.manifest.id == comet.appID; }));

    // At least three reports, starting at 0, never falling, not above 1, and at least one strictly
    // between 0 and 1.
    QVERIFY(fractions.size() >= 3);
    QCOMPARE(fractions.front(), 0.0);
    QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
    QVERIFY(fractions.back() <= 1.0);
    QVERIFY(std::any_of(fractions.begin(), fractions.end(),
                        [](double f) { return f > 0.0 && f < 1.0; }));
}

void StoreModelTests::getPressedTwiceStartsOneJob() {
    const StoreSummary comet = publish(itemJSON("Comet"), 1 << 20);
    store->addFault("/files/io.example.comet-1.0.mvx",
                    TestStore::Fault::slow(128 << 10, std::chrono::milliseconds(20)));
    startModels();

    bool first = false;
    bool second = false;
    // The second press returns at once while the first job continues. There is one download row
    // and one install-offer request.
    model->install(comet, [&] { first = true; });
    model->install(comet, [&] { second = true; });
    QVERIFY(second);
    QVERIFY(!first);
    QCOMPARE(app->storeDownloads().size(), 1u);
    QVERIFY(model->installing().contains(comet.repo));
    QVERIFY(waitFor([&] { return first; }, std::chrono::seconds(60)));
    QCOMPARE(requestCount("/api/v1/morvexes/" + comet.repo + "/install"), 1u);
    QVERIFY(model->installing().empty());
}

void StoreModelTests::failedInstallBecomesANotice() {
    // No offer is published for this item: the Store answers 404.
    const StoreSummary comet = summaryOf(itemJSON("Comet"));
    store->answer("GET", "/api/v1/morvexes/" + comet.repo + "/install",
                  TestStore::Reply(404, errorJSON("Comet has no release yet")));
    startModels();

    bool done = false;
    model->install(comet, [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(app->notice());
    // The title is built from the item's name, and the message is the Store's own error text.
    QCOMPARE(app->notice()->title, u"Cannot install Comet"_s);
    QCOMPARE(app->notice()->message, u"Comet has no release yet"_s);
    QVERIFY(model->installing().empty());
    QVERIFY(!model->installedAppForItem(comet));
    QVERIFY(app->storeDownloads().empty());
}

void StoreModelTests::cancelledOrRefusedInstallShowsNothing() {
    const StoreSummary comet = summaryOf(itemJSON("Comet"));
    const StoreRelease release =
        storeSide->publish(comet.repo, comet.appID, comet.name, "1.0", 2 << 20);
    // The package stops coming after its first MiB: the cancel always finds
    // the download running, however fast or busy the machine.
    store->addFault("/files/" + release.package.file, TestStore::Fault::stall(1 << 20));
    // Another repository's item for the same app id.
    const StoreSummary twin = summaryOf(itemJSON("Comet", "game", "comet-twin"));
    startModels();

    bool cometDone = false;
    model->install(comet, [&] { cometDone = true; });
    // Waits for progress above zero, so the download has begun before the twin is tried and the
    // cancel is sent.
    QVERIFY(waitFor([&] {
        const auto found = model->installing().find(comet.repo);
        return found != model->installing().end() && found->second > 0.0;
    }));

    // The app id has a job already: refused at once, silently.
    bool twinDone = false;
    // The twin shares the app id with the running job, so its callback runs before install
    // returns.
    model->install(twin, [&] { twinDone = true; });
    QVERIFY(twinDone);
    QVERIFY(!model->installing().contains(twin.repo));
    QVERIFY(model->installing().contains(comet.repo));

    // The user cancels the running job.
    app->cancelDownload(comet.appID);
    QVERIFY(waitFor([&] { return cometDone; }, std::chrono::seconds(60)));
    QVERIFY(model->installing().empty());
    QVERIFY(!app->notice());
    QVERIFY(!model->installedAppForItem(comet));
    QVERIFY(app->apps().empty());
    QVERIFY(waitIdle(*app));
    // Once idle, no app is left marked busy by the cancelled job.
    QVERIFY(app->busyApps().empty());
}

void StoreModelTests::messagesFollowTheProfileLanguage() {
    json item = itemJSON("Comet");
    // Names keyed by language tag. The titles below show the Japanese profile using "ja" and the
    // Chinese one using "zh-CN".
    item["names"] = {{"ja", "彗星"}, {"zh-CN", "彗星号"}};
    const StoreSummary comet = summaryOf(item);
    store->answer("GET", "/api/v1/morvexes/" + comet.repo + "/install",
                  TestStore::Reply(404, errorJSON("no release")));
    store->answer("GET", featuredPath, TestStore::Reply(503, errorJSON("featured is down")));
    startModels();
    setLanguage(Language::japanese);

    bool done = false;
    model->install(comet, [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(app->notice());
    QCOMPARE(app->notice()->title, u"彗星をインストールできません"_s);
    // In Japanese the Store's untranslated text follows a localised Store prefix; the English case
    // shows the bare text.
    QCOMPARE(app->notice()->message, u"Morvexストア：no release"_s);
    QCOMPARE(app->storeDownloads().size(), 0u);

    QVERIFY(load());
    QCOMPARE(model->error(), std::optional<QString>(u"Morvexストア：featured is down"_s));

    setLanguage(Language::chinese);
    // Cleared so the Chinese check sees a fresh notice, not the Japanese one.
    app->setNotice(std::nullopt);
    done = false;
    model->install(comet, [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(app->notice());
    QCOMPARE(app->notice()->title, u"无法安装彗星号"_s);
}

void StoreModelTests::installedAppOfAnItem() {
    const StoreSummary comet = publish(itemJSON("Comet"));
    const StoreSummary twin = summaryOf(itemJSON("Comet", "game", "comet-twin"));
    // An app installed from a file, with the id of a Store item.
    fixture->installDirectly(fixture->writeApp("io.example.rover", "Rover"));
    const StoreSummary rover = summaryOf(itemJSON("Rover"));
    startModels();

    // Publishing a release does not install it.
    QVERIFY(!model->installedAppForItem(comet));
    // An app installed from a file still matches the item with its app id.
    const std::optional<InstalledApp> fromFile = model->installedAppForItem(rover);
    QVERIFY(fromFile);
    QCOMPARE(fromFile->manifest.id, std::string("io.example.rover"));

    bool done = false;
    model->install(comet, [&] { done = true; });
    QVERIFY(waitFor([&] { return done; }));
    QVERIFY(model->installedAppForItem(comet));
    // Installed from another repository: not this item's app.
    QVERIFY(!model->installedAppForItem(twin));
}

void StoreModelTests::coverOfAnInstalledApp() {
    store->answer("GET", featuredPath, TestStore::Reply(503, errorJSON("down")));
    startModels();
    // No cover is known before any load, nor after one that failed at featured.
    QVERIFY(!model->coverURLForApp("io.example.comet"));
    QVERIFY(load());
    QVERIFY(!model->coverURLForApp("io.example.comet"));

    json hero = itemJSON("Star Miner");
    json inSection = itemJSON("Notes", "app");
    // Covers may come from a hero item, an item in a section, or a shelf item.
    json featured = {{"hero", {hero}},
                     {"sections", {{{"id", "new"}, {"title", "New"}, {"morvexes", {inSection}}}}}};
    store->answer("GET", featuredPath, TestStore::Reply(200, featured.dump()));
    json noCover = itemJSON("Rover");
    // Rover is in the games shelf but has no cover_url, so its lookup gives none.
    noCover.erase("cover_url");
    answerShelf("game", TestStore::Reply(200, listJSON({itemJSON("Comet"), noCover})));
    answerShelf("app", TestStore::Reply(200, listJSON({itemJSON("Ledger", "app")})));
    QVERIFY(load());

    const struct {
        std::string appID;
        std::optional<std::string> cover;
    } cases[] = {
        {"io.example.starminer", "https://img.example.org/starminer/cover.png"},
        {"io.example.notes", "https://img.example.org/notes/cover.png"},
        {"io.example.comet", "https://img.example.org/comet/cover.png"},
        {"io.example.ledger", "https://img.example.org/ledger/cover.png"},
        {"io.example.rover", std::nullopt},
        {"io.example.unknown", std::nullopt},
    };
    // Each app id is looked up after the good load. The unknown id gives none, like Rover.
    for (const auto& c : cases)
        QCOMPARE(model->coverURLForApp(c.appID), c.cover);
}

// Provides main: it builds the Qt application object and runs the private slots, with init and
// cleanup around each test.
QTEST_MAIN(StoreModelTests)
#include "StoreModelTests.moc"
