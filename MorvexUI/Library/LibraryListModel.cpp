/*
 * Serves a snapshot of AppModel::libraryApps() to list views through custom roles. Changes to the
 * app list, settings, favourites-only filter or running apps call refresh, which resets the rows
 * only when the apps differ. Busy-app and update changes only redraw. Icons and covers load lazily
 * on the first data() request: picture caches them per app id, marks loads in progress and emits
 * dataChanged for the row when an image arrives. followStore reattaches to whichever StoreModel
 * the app model holds and drops covers when its featured items or shelves change.
 */
#include "MorvexUI/Library/LibraryListModel.h"

#include "MorvexUI/Common/AppIcon.h"
#include "MorvexUI/Common/ImageLoader.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"

namespace morvex {

LibraryListModel::LibraryListModel(AppModel& app, QObject* parent)
    : QAbstractListModel(parent), app_(app) {
    connect(&app_, &AppModel::appsChanged, this, [this] {
        // A reinstalled app may have a new icon.
        icons_.clear();
        refresh();
    });
    connect(&app_, &AppModel::settingsChanged, this, &LibraryListModel::refresh);
    connect(&app_, &AppModel::showFavoritesOnlyChanged, this, &LibraryListModel::refresh);
    connect(&app_, &AppModel::runningIDsChanged, this, &LibraryListModel::refresh);
    connect(&app_, &AppModel::busyAppsChanged, this, &LibraryListModel::redrawAll);
    connect(&app_, &AppModel::appUpdatesChanged, this, &LibraryListModel::redrawAll);
    connect(&app_, &AppModel::storeModelChanged, this, &LibraryListModel::followStore);
    // Runs before apps_ is filled, so its redrawAll emits nothing.
    followStore();
    localizer_ = app_.localizer();
    apps_ = app_.libraryApps();
}

void LibraryListModel::followStore() {
    // Drops every connection from the previous store, including the two forget lambdas.
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = app_.storeModel();
    covers_.clear();
    loadingCovers_.clear();
    if (store_) {
        // Covers come from the loaded Store items.
        auto forget = [this] {
            covers_.clear();
            loadingCovers_.clear();
            redrawAll();
        };
        connect(store_, &StoreModel::featuredChanged, this, forget);
        connect(store_, &StoreModel::shelvesChanged, this, forget);
    }
    redrawAll();
}

int LibraryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(apps_.size());
}

const InstalledApp* LibraryListModel::app(const QModelIndex& index) const {
    // Out-of-range or invalid indexes give null, and data() then returns an empty QVariant.
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= apps_.size())
        return nullptr;
    return &apps_[std::size_t(index.row())];
}

int LibraryListModel::row(const std::string& appID) const {
    for (std::size_t i = 0; i < apps_.size(); ++i)
        if (apps_[i].id() == appID)
            return int(i);
    return -1;
}

QString LibraryListModel::displayName(const InstalledApp& app) const {
    return QString::fromStdString(
        app.manifest.localizedName(localizer_.languageCode().toStdString()));
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    const InstalledApp* app = this->app(index);
    if (app == nullptr)
        return {};
    const std::string& id = app->id();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return displayName(*app);
    case IdRole:
        return QString::fromStdString(id);
    case VersionRole:
        return QString::fromStdString(app->manifest.version);
    case ColorRole:
        // An app without a colour gives an invalid QVariant, which the tile reads as having no
        // colour.
        return app->manifest.color ? QString::fromStdString(*app->manifest.color) : QVariant();
    case RunningRole:
        return app_.runningIDs().count(id) > 0;
    case FavoriteRole:
        return app_.isFavorite(id);
    case BusyRole:
        return app_.busyApps().count(id) > 0;
    case UpdateRole:
        return app_.appUpdates().count(id) > 0;
    case HasIconRole:
        return app->manifest.icon.has_value();
    case IconRole:
        return picture(icons_, loadingIcons_, *app, false);
    case CoverRole:
        return picture(covers_, loadingCovers_, *app, true);
    default:
        return {};
    }
}

QImage LibraryListModel::picture(std::map<std::string, QImage>& cache,
                                 std::set<std::string>& loading, const InstalledApp& app,
                                 bool cover) const {
    const std::string& id = app.id();
    // A hit also covers the null images stored for apps with nothing to show, so those are not
    // looked up again.
    if (auto found = cache.find(id); found != cache.end())
        return found->second;
    // While a load is in progress, the row shows a null image until the callback fills the cache.
    if (loading.count(id))
        return {};
    // data() is const, but the callback must emit on this model.
    auto self = const_cast<LibraryListModel*>(this);
    // Clears the pending mark and stores the image, even a null one. It then signals only a
    // non-null image for an app still among the rows.
    auto done = [self, &cache, &loading, id](const QImage& image) {
        loading.erase(id);
        cache[id] = image;
        int row = self->row(id);
        if (row >= 0 && !image.isNull())
            emit self->dataChanged(self->index(row), self->index(row));
    };
    if (cover) {
        std::optional<std::string> url = store_ ? store_->coverURLForApp(id) : std::nullopt;
        // With no store or no cover URL, a null image is cached, and the app is tried again only
        // after followStore or a store change clears the covers.
        if (!url) {
            cache[id] = QImage();
            return {};
        }
        loading.insert(id);
        ImageLoader::shared().load(QString::fromStdString(*url), self, done);
    } else {
        auto file = app.iconURL();
        // Needs both a resolved icon path and an icon in the manifest.
        if (!file || !app.manifest.icon) {
            cache[id] = QImage();
            return {};
        }
        loading.insert(id);
        AppIcon::loadPicture(QUrl::fromLocalFile(QString::fromStdString(file->string())),
                             std::nullopt, self, done);
    }
    return {};
}

void LibraryListModel::redrawAll() {
    // An empty list emits nothing, since index(-1) would be invalid.
    if (!apps_.empty())
        emit dataChanged(index(0), index(int(apps_.size()) - 1));
}

void LibraryListModel::refresh() {
    localizer_ = app_.localizer();
    std::vector<InstalledApp> next = app_.libraryApps();
    // The same rows means the same count and, pair by pair in order, an equal id, directory and
    // manifest.
    bool sameRows = next.size() == apps_.size() &&
                    std::equal(next.begin(), next.end(), apps_.begin(),
                               [](const InstalledApp& a, const InstalledApp& b) {
                                   return a.id() == b.id() && a.directory == b.directory &&
                                          a.manifest == b.manifest;
                               });
    if (sameRows) {
        redrawAll();
        return;
    }
    // Any other difference replaces the whole list with a model reset.
    beginResetModel();
    apps_ = std::move(next);
    endResetModel();
}

} // namespace morvex
