#pragma once

#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexUI/Base/Localizer.h"

#include <QAbstractListModel>
#include <QImage>
#include <QPointer>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace morvex {

class AppModel;
class StoreModel;

// The Library page's rows: AppModel::libraryApps() in library order, with
// what a tile shows of each app. Pictures are read only for rows that are
// drawn, so a large library does not load every icon and cover at once.
class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        VersionRole,
        ColorRole,
        RunningRole,
        FavoriteRole,
        BusyRole,
        UpdateRole,
        HasIconRole,
        IconRole,  // QImage of the manifest's icon file, null until read
        CoverRole, // QImage of the Store cover, null when none or until loaded
    };

    explicit LibraryListModel(AppModel& app, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<InstalledApp>& apps() const { return apps_; }
    const InstalledApp* app(const QModelIndex& index) const;
    // The row of the app id, or -1.
    int row(const std::string& appID) const;
    QString displayName(const InstalledApp& app) const;
    // The UI language as of the last refresh; read once there rather than
    // for every row drawn.
    const Localizer& localizer() const { return localizer_; }

    // Reads the library order again; a list with the same apps in the same
    // order only redraws, anything else resets the rows.
    void refresh();

private:
    void redrawAll();
    void followStore();
    QImage picture(std::map<std::string, QImage>& cache, std::set<std::string>& loading,
                   const InstalledApp& app, bool cover) const;

    AppModel& app_;
    Localizer localizer_;
    std::vector<InstalledApp> apps_;
    QPointer<StoreModel> store_;
    mutable std::map<std::string, QImage> icons_;
    mutable std::map<std::string, QImage> covers_;
    mutable std::set<std::string> loadingIcons_;
    mutable std::set<std::string> loadingCovers_;
};

} // namespace morvex
