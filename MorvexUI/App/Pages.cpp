/*
 * Makes a new page widget on every call and gives it a fixed object name, so the window and any
 * lookup by name find pages by role. A section page is picked by Page, and the search results and
 * Store detail pages have their own makers. Callers place the returned widget in the window's page
 * stack.
 */
#include "MorvexUI/App/Pages.h"

#include "MorvexUI/Flash/FlashView.h"
#include "MorvexUI/Flash/WriteConfirmationDialog.h"
#include "MorvexUI/Library/LibraryView.h"
#include "MorvexUI/Logs/LogsView.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Settings/SettingsView.h"
#include "MorvexUI/Store/DiscoverView.h"
#include "MorvexUI/Store/SearchResultsView.h"
#include "MorvexUI/Store/ShelfPage.h"
#include "MorvexUI/Store/StoreDetailView.h"
#include "MorvexUI/Store/UpdatesView.h"

namespace morvex {
namespace {

// The window's name for what it shows, whatever the view calls itself.
QWidget* named(QWidget* view, const QString& name) {
    // Returns the same pointer, so a new view can be named and returned in one expression.
    view->setObjectName(name);
    return view;
}

} // namespace

QWidget* Pages::make(AppModel& app, Page page) {
    QWidget* view = nullptr;
    switch (page) {
    case Page::discover:
        view = new DiscoverView(app);
        break;
    case Page::games:
        // Games and Apps share one view type and differ only in the shelf they show.
        view = new ShelfPage(app, StoreModel::Shelf::games);
        break;
    case Page::apps:
        view = new ShelfPage(app, StoreModel::Shelf::apps);
        break;
    case Page::library:
        view = new LibraryView(app);
        break;
    case Page::updates:
        view = new UpdatesView(app);
        break;
    case Page::flash:
        view = new FlashView(app);
        break;
    case Page::logs:
        view = new LogsView(app);
        break;
    case Page::settings:
        view = new SettingsView(app);
        break;
    }
    // The name is the page's raw value followed by "Page".
    return named(view, rawValue(page) + "Page");
}

QWidget* Pages::makeSearchResults(AppModel& app) {
    // This page has one fixed name, whatever the search text.
    return named(new SearchResultsView(app), "searchResultsPage");
}

QWidget* Pages::makeStoreDetail(AppModel& app, const StoreSummary& item) {
    // Every detail page gets the same name, so several pages open along a path share it.
    return named(new StoreDetailView(app, item), "storeDetailPage");
}

} // namespace morvex
