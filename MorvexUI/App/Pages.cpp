#include "MorvexUI/App/Pages.h"

#include "MorvexUI/App/AppModel.h"
#include "MorvexUI/App/PageTitle.h"
#include "MorvexUI/Common/PageScroll.h"
#include "MorvexUI/Library/LibraryView.h"
#include "MorvexUI/Logs/LogsView.h"
#include "MorvexUI/Settings/SettingsView.h"

namespace morvex {
namespace {

QWidget* frame(const QString& title, const QString& name) {
    auto* page = new PageScroll(title);
    page->setObjectName(name);
    return page;
}

} // namespace

QWidget* Pages::make(AppModel& app, Page page) {
    switch (page) {
    case Page::library:
        return new LibraryView(app);
    case Page::logs:
        return new LogsView(app);
    case Page::settings:
        return new SettingsView(app);
    default:
        break;
    }
    return frame(pageTitle(app.localizer(), page), rawValue(page) + "Page");
}

QWidget* Pages::makeSearchResults(AppModel& app) {
    return frame(app.text({"Search", "搜索", "検索", "搜尋"}), "searchResultsPage");
}

QWidget* Pages::makeStoreDetail(AppModel&, const StoreSummary& item) {
    return frame(QString::fromStdString(item.name), "storeDetailPage");
}

} // namespace morvex
