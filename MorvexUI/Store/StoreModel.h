#pragma once

#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Store/StoreClient.h"
#include "MorvexCore/Store/StoreDetail.h"
#include "MorvexCore/Store/StoreFeatured.h"
#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexUI/Base/TaskHandle.h"
#include "MorvexUI/Base/Worker.h"
#include "MorvexUI/Store/StoreItemListModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvex {

class AppModel;

// The model behind every Store page: the featured document and the Games and
// Apps shelves (one load shared by every caller), the debounced search, item
// details, and installs started from the Store with their progress per item.
// It lives on the GUI thread; every request runs on a worker. The application
// model makes a new one whenever the Store domain changes, so nothing loaded
// from one Store is ever shown for another.
class StoreModel : public QObject {
    Q_OBJECT

public:
    // The two category shelves; the raw value is the Store category they are
    // loaded with.
    enum class Shelf { games, apps };
    static QString rawValue(Shelf shelf);
    static std::optional<Shelf> shelfFromRawValue(const QString& text);

    // How long typing must pause before a search is sent.
    static constexpr int searchDelayMs = 250;

    StoreModel(AppModel& app, StoreClient client, QObject* parent = nullptr);
    ~StoreModel() override;

    AppModel* app() const { return app_; }
    const StoreClient& client() const { return client_; }

    // --- Observed state ---
    // Set by the first successful load, later only replaced by a newer one.
    const std::optional<StoreFeatured>& featured() const { return featured_; }
    // The shelf's items; the list exists once a load has succeeded.
    bool hasShelf(Shelf shelf) const;
    StoreItemListModel* shelf(Shelf shelf) const;
    // The results of the current search; they exist only once that search answered.
    bool hasResults() const { return hasResults_; }
    StoreItemListModel* results() const { return results_; }
    // The message of the last failed load; none after a successful one.
    const std::optional<QString>& error() const { return error_; }
    const QString& query() const { return query_; }
    // Writing a different text restarts the search.
    void setQuery(const QString& query);
    // The open detail pages, oldest first.
    const std::vector<StoreSummary>& path() const { return path_; }
    void setPath(std::vector<StoreSummary> path);
    const std::map<std::string, StoreDetail>& details() const { return details_; }
    const std::optional<QString>& searchError() const { return searchError_; }
    const std::map<std::string, QString>& detailErrors() const { return detailErrors_; }
    // Installs started here, by item repository, with their fraction done.
    const std::map<std::string, double>& installing() const { return installing_; }
    const Task& loadTask() const { return loadTask_; }
    const Task& searchTask() const { return searchTask_; }

    // --- Operations ---
    // True while the query holds more than white space.
    bool isSearching() const;
    // Starts the search for the current query again (after a change of it,
    // or when the user asks to try again).
    void restartSearch();
    // Loads the featured document and both shelves, then the update statuses
    // of the installed apps. A load already running is shared: `done` runs
    // when it ends.
    void reload(std::function<void()> done = {});
    // Nothing when the featured document is loaded, else reload().
    void loadIfNeeded(std::function<void()> done = {});
    // Loads one item's detail into details(), or its failure into detailErrors().
    Task loadDetail(const std::string& repo, std::function<void()> done = {});
    // Installs the item as an application-model Store job; a failure other
    // than a cancellation becomes a notice. `done` runs when the job ended,
    // at once when this item is already being installed.
    void install(const StoreSummary& item, std::function<void()> done = {});
    // The installed app the item stands for: same app id, and installed from
    // a file or from this very repository.
    std::optional<InstalledApp> installedAppForItem(const StoreSummary& item) const;
    // The cover the Store shows for an app id, from the loaded items.
    std::optional<std::string> coverURLForApp(const std::string& appID) const;

signals:
    void featuredChanged();
    void shelvesChanged();
    void resultsChanged();
    void errorChanged();
    void queryChanged();
    void pathChanged();
    void detailsChanged(const QString& repo);
    void searchErrorChanged();
    void detailErrorsChanged(const QString& repo);
    void installingChanged(const QString& repo);
    void loadTaskChanged();
    void searchTaskChanged();

private:
    struct Load;

    void loadStep(const std::shared_ptr<Load>& load);
    void finishLoad();
    void search(const Task& task, const std::string& text);
    QString errorText(const std::exception_ptr& error) const;

    void setFeatured(StoreFeatured featured);
    void setShelf(Shelf shelf, std::vector<StoreSummary> items);
    void setResults(std::optional<std::vector<StoreSummary>> results);
    void setError(std::optional<QString> error);
    void setSearchError(std::optional<QString> error);
    void setDetail(const std::string& repo, StoreDetail detail);
    void setDetailError(const std::string& repo, std::optional<QString> error);
    void setInstalling(const std::string& repo, std::optional<double> fraction);
    void setLoadTask(Task task);
    void setSearchTask(Task task);

    QPointer<AppModel> app_;
    StoreClient client_;
    std::optional<StoreFeatured> featured_;
    StoreItemListModel* games_;
    StoreItemListModel* apps_;
    bool hasGames_ = false;
    bool hasApps_ = false;
    StoreItemListModel* results_;
    bool hasResults_ = false;
    std::optional<QString> error_;
    QString query_;
    std::vector<StoreSummary> path_;
    std::map<std::string, StoreDetail> details_;
    std::optional<QString> searchError_;
    std::map<std::string, QString> detailErrors_;
    std::map<std::string, double> installing_;
    Task loadTask_;
    Task searchTask_;
    std::vector<std::function<void()>> loadWaiters_;
};

} // namespace morvex
