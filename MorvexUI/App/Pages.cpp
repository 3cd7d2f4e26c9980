#include "MorvexUI/App/Pages.h"

#include "MorvexUI/App/AppModel.h"
#include "MorvexUI/App/PageTitle.h"
#include "MorvexUI/Common/PageScroll.h"

namespace morvex {
namespace {

QWidget* frame(const QString& title, const QString& name) {
    auto* page = new PageScroll(title);
    page->setObjectName(name);
    return page;
}

} // namespace

QWidget* Pages::make(AppModel& app, Page page) {
    return frame(pageTitle(app.localizer(), page), rawValue(page) + "Page");
}

QWidget* Pages::makeSearchResults(AppModel& app) {
    return frame(app.text({"Search", "搜索", "検索", "搜尋"}), "searchResultsPage");
}

QWidget* Pages::makeStoreDetail(AppModel&, const StoreSummary& item) {
    return frame(QString::fromStdString(item.name), "storeDetailPage");
}

} // namespace morvex
