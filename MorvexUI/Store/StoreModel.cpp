/*
 * Holds the Store's state for the UI: the featured document, the games and apps shelves, search
 * results, details and detail errors by repository, install progress, and the tasks of the running
 * load and search. Network work runs through Worker::run on the StoreClient. Each answer comes
 * back to a callback that stores it through a setter, and each setter emits only on a real change.
 * A load asks for all three documents at once, decides the outcome in loadStep, and refreshes the
 * app's updates before waking the callers that waited on it. Search waits for a delay after the
 * query stops changing before it asks.
 */
#include "MorvexUI/Store/StoreModel.h"

#include "MorvexUI/Base/ErrorMessage.h"
#include "MorvexUI/Base/Localizer.h"
#include "MorvexUI/Model/AppModel.h"

#include <QTimer>
#include <algorithm>
#include <stop_token>

using namespace Qt::StringLiterals;

namespace morvex {

namespace {

using Items = std::vector<StoreSummary>;

// The sort every list of the Store pages asks for.
constexpr const char* listSort = "score";

// Stores a value under the key, or removes the key for none; true when the
// map changed.
template <typename Value>
bool replaceEntry(std::map<std::string, Value>& map, const std::string& key,
                  std::optional<Value> value) {
    const auto found = map.find(key);
    if (!value) {
        if (found == map.end())
            return false;
        map.erase(found);
        return true;
    }
    // An equal value leaves the map alone, so no change signal follows.
    if (found != map.end() && found->second == *value)
        return false;
    map.insert_or_assign(key, std::move(*value));
    return true;
}

} // namespace

// One load of the featured document and the two shelves. The answers are
// taken in a fixed order (featured, games, apps); the first failure in that
// order decides, and the requests still running are stopped. The load ends
// once all three have come back.
struct StoreModel::Load {
    // The handles of the three requests, kept so that a failure or a stopped load can cancel them.
    Task featuredRequest;
    Task gamesRequest;
    Task appsRequest;
    // Empty until its answer arrives. It is filled for any outcome, including failure and
    // cancellation.
    std::optional<Outcome<StoreFeatured>> featured;
    std::optional<Outcome<Items>> games;
    std::optional<Outcome<Items>> apps;
    // Counts answers of every kind; the load ends only when this reaches 3.
    int answered = 0;
    // Set once the outcome has been applied, so later answers only count toward the end.
    bool decided = false;
    // Stopping the load's task stops its requests.
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop;

    void stopRequests() const {
        for (const Task& request : {featuredRequest, gamesRequest, appsRequest})
            if (request)
                request->cancel();
    }
};

QString StoreModel::rawValue(Shelf shelf) {
    // Anything other than games maps to app.
    return shelf == Shelf::games ? QStringLiteral("game") : QStringLiteral("app");
}

// The inverse of rawValue; any other text gives none.
std::optional<StoreModel::Shelf> StoreModel::shelfFromRawValue(const QString& text) {
    if (text == QLatin1String("game"))
        return Shelf::games;
    if (text == QLatin1String("app"))
        return Shelf::apps;
    return std::nullopt;
}

StoreModel::StoreModel(AppModel& app, StoreClient client, QObject* parent)
    : QObject(parent), app_(&app), client_(std::move(client)), games_(new StoreItemListModel(this)),
      apps_(new StoreItemListModel(this)), results_(new StoreItemListModel(this)) {}

StoreModel::~StoreModel() {
    // Answers for a dropped model would go nowhere; stop asking for them.
    if (loadTask_)
        loadTask_->cancel();
    if (searchTask_)
        searchTask_->cancel();
}

bool StoreModel::hasShelf(Shelf shelf) const {
    return shelf == Shelf::games ? hasGames_ : hasApps_;
}

StoreItemListModel* StoreModel::shelf(Shelf shelf) const {
    return shelf == Shelf::games ? games_ : apps_;
}

QString StoreModel::errorText(const std::exception_ptr& error) const {
    // Without an AppModel, the message falls back to English.
    const auto language = app_ ? app_->effectiveLanguage() : ProfileSettings::Language::english;
    return errorMessage(error, language);
}

// --- Search ---

void StoreModel::setQuery(const QString& query) {
    if (query == query_)
        return;
    query_ = query;
    emit queryChanged();
    // Also runs for changes to whitespace alone, because query_ keeps the untrimmed text.
    restartSearch();
}

void StoreModel::setPath(std::vector<StoreSummary> path) {
    if (path == path_)
        return;
    path_ = std::move(path);
    emit pathChanged();
}

bool StoreModel::isSearching() const {
    // A query of only whitespace counts as not searching, the same as in restartSearch.
    return !query_.trimmed().isEmpty();
}

void StoreModel::restartSearch() {
    // Cancelling the old task makes its pending timer and any answer still to come do nothing.
    if (searchTask_)
        searchTask_->cancel();
    setSearchError(std::nullopt);
    const QString text = query_.trimmed();
    if (text.isEmpty()) {
        setResults(std::nullopt);
        return;
    }
    // A new search clears the path and the old results, so stale results never show under the new
    // text.
    setPath({});
    setResults(std::nullopt);
    auto task = std::make_shared<TaskHandle>();
    setSearchTask(task);
    // Every keystroke starts the wait again; only the last text is sent.
    QTimer::singleShot(searchDelayMs, this,
                       [this, task, text = text.toStdString()] { search(task, text); });
}

void StoreModel::search(const Task& task, const std::string& text) {
    // Cancelled while it was waiting, because a later change to the query replaced it.
    if (task->isCancelled())
        return;
    Worker::run(
        this,
        [client = client_, task, text](std::stop_token) {
            // There is no category here; the query is the search text, and the task's token lets a
            // newer search stop this request.
            return client.list(std::nullopt, text, listSort, task->token());
        },
        [this, task](Outcome<Items> outcome) {
            // A newer search owns the results now.
            if (task->isCancelled() || outcome.cancelled())
                return;
            if (!outcome.ok()) {
                // The results stay cleared, and only the error shows.
                setSearchError(errorText(outcome.error()));
                return;
            }
            setResults(std::move(outcome.value()));
            setSearchError(std::nullopt);
        });
}

// --- Loading ---

void StoreModel::loadIfNeeded(std::function<void()> done) {
    // Once featured is loaded, done runs right away and synchronously, and nothing is asked for
    // again.
    if (featured_) {
        if (done)
            done();
        return;
    }
    reload(std::move(done));
}

void StoreModel::reload(std::function<void()> done) {
    // The waiter is queued even when a load is already running, and every waiter runs when that
    // load finishes.
    if (done)
        loadWaiters_.push_back(std::move(done));
    // Only one load runs at a time; a second reload joins the first.
    if (loadTask_)
        return;
    auto task = std::make_shared<TaskHandle>();
    setLoadTask(task);

    auto load = std::make_shared<Load>();
    const StoreClient& client = client_;
    load->featuredRequest = Worker::run(
        this, [client](std::stop_token stop) { return client.featured(stop); },
        [this, load](Outcome<StoreFeatured> outcome) {
            load->featured = std::move(outcome);
            ++load->answered;
            loadStep(load);
        });
    // The pointer to member picks which answer slot of Load this shelf's outcome fills.
    const auto requestShelf = [&](Shelf shelf, std::optional<Outcome<Items>> Load::*answer) {
        return Worker::run(
            this,
            [client, category = rawValue(shelf).toStdString()](std::stop_token stop) {
                return client.list(category, std::nullopt, listSort, stop);
            },
            [this, load, answer](Outcome<Items> outcome) {
                (*load).*answer = std::move(outcome);
                ++load->answered;
                loadStep(load);
            });
    };
    load->gamesRequest = requestShelf(Shelf::games, &Load::games);
    load->appsRequest = requestShelf(Shelf::apps, &Load::apps);
    // A raw pointer, because capturing the shared pointer in a callback that Load itself owns
    // would keep Load alive forever.
    Load* raw = load.get();
    // From here on, stopping the load task cancels all three requests.
    load->onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
        task->token(), std::function<void()>([raw] { raw->stopRequests(); }));
}

void StoreModel::loadStep(const std::shared_ptr<Load>& load) {
    if (!load->decided) {
        std::exception_ptr failure;
        const auto failed = [&](const auto& answer) {
            if (!answer->ok())
                failure = answer->error();
            return !answer->ok();
        };
        // Wait for the answers in order; the first failure decides.
        if (!load->featured)
            return;
        // If featured failed, games and apps are not awaited and that failure decides.
        if (!failed(load->featured)) {
            if (!load->games)
                return;
            // If games failed, apps is not awaited. For example, if games fails before featured
            // arrives, nothing is decided until featured comes; if featured succeeds, the games
            // error is the one shown.
            if (!failed(load->games) && !load->apps)
                return;
            // Apps is checked last, and only when both earlier answers succeeded.
            if (!failure)
                failed(load->apps);
        }
        load->decided = true;
        if (failure) {
            // The requests still running are no longer needed once the load has failed.
            load->stopRequests();
            // What was shown before stays on screen.
            setError(errorText(failure));
        } else {
            setFeatured(std::move(load->featured->value()));
            setShelf(Shelf::games, std::move(load->games->value()));
            setShelf(Shelf::apps, std::move(load->apps->value()));
            setError(std::nullopt);
        }
    }
    // After the decision, answers only count toward the end. The load stays open until all three
    // are in, so loadTask_ keeps a second reload from starting in the meantime.
    if (load->answered < 3)
        return;
    if (!app_) {
        finishLoad();
        return;
    }
    // The waiters run only after the update refresh, and the QPointer drops the finish if the
    // model is gone by then.
    app_->refreshUpdates([self = QPointer<StoreModel>(this)] {
        if (self)
            self->finishLoad();
    });
}

void StoreModel::finishLoad() {
    // Cleared first so that a waiter may start a new load. Because the list is swapped out,
    // waiters added during these calls wait for that next load.
    setLoadTask(nullptr);
    std::vector<std::function<void()>> waiters;
    waiters.swap(loadWaiters_);
    for (const auto& waiter : waiters)
        waiter();
}

// --- Details ---

Task StoreModel::loadDetail(const std::string& repo, std::function<void()> done) {
    // A new request clears any earlier error for this repo at once, and an existing detail stays.
    setDetailError(repo, std::nullopt);
    // The caller may stop asking after the answer came but before it is
    // taken here: a failure is then dropped as well.
    auto asked = std::make_shared<std::weak_ptr<TaskHandle>>();
    // Filled in after Worker::run returns, because the callback has to find the task it belongs
    // to.
    Task task = Worker::run(
        this, [client = client_, repo](std::stop_token stop) { return client.detail(repo, stop); },
        [this, repo, asked, done = std::move(done)](Outcome<StoreDetail> outcome) {
            const Task self = asked->lock();
            const bool withdrawn = outcome.cancelled() || (self && self->isCancelled());
            // A success is stored even when the request was withdrawn; only errors are dropped,
            // and done runs in every case.
            if (outcome.ok())
                setDetail(repo, std::move(outcome.value()));
            else if (!withdrawn)
                // An older detail stays on screen.
                setDetailError(repo, errorText(outcome.error()));
            if (done)
                done();
        });
    *asked = task;
    return task;
}

// --- Installing ---

void StoreModel::install(const StoreSummary& item, std::function<void()> done) {
    // If this repo is already installing, or there is no AppModel, done runs at once and no second
    // download starts.
    if (installing_.contains(item.repo) || !app_) {
        if (done)
            done();
        return;
    }
    const std::string repo = item.repo;
    // Shows 0 until the first report with a known total.
    setInstalling(repo, 0.0);
    const QString name = QString::fromStdString(
        item.localizedName(Localizer::languageCode(app_->effectiveLanguage()).toStdString()));

    // Reports come from the downloading thread; only the GUI thread touches
    // the map, and a report that arrives after the install ended is dropped.
    Downloader::Progress progress = [guard = Worker::guard(this), self = this,
                                     repo](std::uint64_t received,
                                           std::optional<std::uint64_t> total) {
        // Without a known, non-zero total no fraction can be formed. For example, 30 of 120 bytes
        // gives 0.25, and the result is capped at 1.
        if (!total || *total == 0)
            return;
        const double fraction =
            std::min(1.0, static_cast<double>(received) / static_cast<double>(*total));
        Worker::deliver(guard, [self, repo, fraction] {
            if (self->installing_.contains(repo))
                self->setInstalling(repo, fraction);
        });
    };
    app_->startDownload(
        item.appID, name, std::move(progress), AppModel::installFromStoreOperation(repo), this,
        [this, repo, name, done = std::move(done)](Outcome<InstalledApp> outcome) {
            // A cancelled install is not reported as an error.
            if (!outcome.ok() && !outcome.cancelled() && app_)
                app_->report(outcome.error(), {.en = u"Cannot install "_s + name,
                                               .zhHans = u"无法安装"_s + name,
                                               .ja = name + u"をインストールできません"_s,
                                               .zhHant = u"無法安裝"_s + name});
            // Cleared in every case, and that makes any late progress report for this repo do
            // nothing.
            setInstalling(repo, std::nullopt);
            if (done)
                done();
        });
}

std::optional<InstalledApp> StoreModel::installedAppForItem(const StoreSummary& item) const {
    if (!app_)
        return std::nullopt;
    const auto& apps = app_->apps();
    const auto found = std::find_if(apps.begin(), apps.end(), [&](const InstalledApp& app) {
        return app.manifest.id == item.appID;
    });
    if (found == apps.end())
        return std::nullopt;
    // An app installed from a file counts as the item's; one from another
    // repository does not.
    const std::optional<StoreOrigin> origin = app_->storeOrigin(item.appID);
    // When no origin is recorded, as for an app installed from a file, the app is accepted.
    if (origin && origin->repo != item.repo)
        return std::nullopt;
    return *found;
}

std::optional<std::string> StoreModel::coverURLForApp(const std::string& appID) const {
    // The featured lists come first, then the shelves. The first item with this appID decides,
    // even when its coverURL is none.
    std::vector<const Items*> lists;
    if (featured_) {
        lists.push_back(&featured_->hero);
        for (const StoreSection& section : featured_->sections)
            lists.push_back(&section.morvexes);
    }
    lists.push_back(&games_->items());
    lists.push_back(&apps_->items());
    for (const Items* list : lists)
        for (const StoreSummary& item : *list)
            if (item.appID == appID)
                return item.coverURL;
    return std::nullopt;
}

// --- Observed state: each setter notifies only a real change ---

void StoreModel::setFeatured(StoreFeatured featured) {
    if (featured_ == featured)
        return;
    featured_ = std::move(featured);
    emit featuredChanged();
}

void StoreModel::setShelf(Shelf shelf, std::vector<StoreSummary> items) {
    // A reference to this shelf's flag, so the same code updates either shelf.
    bool& present = shelf == Shelf::games ? hasGames_ : hasApps_;
    this->shelf(shelf)->setItems(std::move(items));
    // shelvesChanged is emitted only when a shelf first appears; later changes reach views through
    // the list model's own signals.
    if (present)
        return;
    present = true;
    emit shelvesChanged();
}

void StoreModel::setResults(std::optional<std::vector<StoreSummary>> results) {
    // Clearing when there are no results does nothing.
    if (!results && !hasResults_)
        return;
    if (results && hasResults_ && *results == results_->items())
        return;
    // hasResults_ tells no results apart from an empty result list.
    hasResults_ = results.has_value();
    results_->setItems(results ? std::move(*results) : Items());
    emit resultsChanged();
}

void StoreModel::setError(std::optional<QString> error) {
    if (error_ == error)
        return;
    error_ = std::move(error);
    emit errorChanged();
}

void StoreModel::setSearchError(std::optional<QString> error) {
    if (searchError_ == error)
        return;
    searchError_ = std::move(error);
    emit searchErrorChanged();
}

void StoreModel::setDetail(const std::string& repo, StoreDetail detail) {
    // The signal carries the repo so views can tell whether it concerns their item.
    if (replaceEntry(details_, repo, std::optional(std::move(detail))))
        emit detailsChanged(QString::fromStdString(repo));
}

void StoreModel::setDetailError(const std::string& repo, std::optional<QString> error) {
    if (replaceEntry(detailErrors_, repo, std::move(error)))
        emit detailErrorsChanged(QString::fromStdString(repo));
}

void StoreModel::setInstalling(const std::string& repo, std::optional<double> fraction) {
    if (replaceEntry(installing_, repo, fraction))
        emit installingChanged(QString::fromStdString(repo));
}

void StoreModel::setLoadTask(Task task) {
    // This compares handles, not contents, so every new handle notifies.
    if (loadTask_ == task)
        return;
    loadTask_ = std::move(task);
    emit loadTaskChanged();
}

void StoreModel::setSearchTask(Task task) {
    if (searchTask_ == task)
        return;
    searchTask_ = std::move(task);
    emit searchTaskChanged();
}

} // namespace morvex
