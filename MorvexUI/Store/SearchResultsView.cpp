/*
 * Builds the search results page again from the Store model's state each time it is rebuilt. watch
 * ties rebuilds to the model's results, search error and query signals. build picks one body,
 * checked in order: a list grid when the results have rows, an empty state when results are held
 * but empty, a failure with a Try Again button when a search error is set, and otherwise a busy
 * indicator.
 */
#include "MorvexUI/Store/SearchResultsView.h"

#include "MorvexUI/Common/EmptyState.h"
#include "MorvexUI/Common/PageScroll.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/ListGrid.h"
#include "MorvexUI/Store/StoreItemListModel.h"
#include "MorvexUI/Store/StoreModel.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace morvex {

SearchResultsView::SearchResultsView(AppModel& model, QWidget* parent) : StorePage(model, parent) {
    setObjectName("searchResultsView");
}

void SearchResultsView::watch(StoreModel& store) {
    follow(store, &StoreModel::resultsChanged);
    follow(store, &StoreModel::searchErrorChanged);
    follow(store, &StoreModel::queryChanged);
}

QWidget* SearchResultsView::build() {
    AppModel& model = this->model();
    Localizer l = model.localizer();
    StoreModel* store = this->store();
    // With no Store model the title uses an empty query and the page is returned with no content.
    QString query = store ? store->query().trimmed() : QString();
    auto* page = new PageScroll(l.text({.en = QString("Results for “%1”").arg(query),
                                        .zhHans = QString("“%1”的搜索结果").arg(query),
                                        .ja = QString("「%1」の検索結果").arg(query),
                                        .zhHant = QString("“%1”的搜尋結果").arg(query)}));
    page->setObjectName("searchPage");
    if (!store) {
        return page;
    }
    // Results are checked before the error, so when both are present the results are what is
    // shown.
    if (store->hasResults() && store->results()->rowCount() > 0) {
        page->setContent(new ListGrid(model, store->results()->items()));
    } else if (store->hasResults()) {
        page->setContent(
            new EmptyState("magnifyingglass",
                           l.text({.en = "Nothing found",
                                   .zhHans = "没有找到",
                                   .ja = "見つかりませんでした",
                                   .zhHant = "沒有找到"}),
                           l.text({.en = "Try other words, or a morvex's short link.",
                                   .zhHans = "换个关键词试试。",
                                   .ja = "別のキーワードやMorvexの短縮リンクを試してください。",
                                   .zhHant = "換個關鍵詞試試。"})));
    } else if (store->searchError()) {
        auto* retry = new QPushButton(
            l.text({.en = "Try Again", .zhHans = "重试", .ja = "再試行", .zhHant = "重試"}));
        retry->setObjectName("tryAgain");
        // Through QPointer the retry does nothing if the Store model is destroyed before the
        // button is clicked, instead of calling through a dangling pointer.
        QPointer<StoreModel> target = store;
        connect(retry, &QPushButton::clicked, this, [target] {
            if (target) {
                target->restartSearch();
            }
        });
        auto* failure = new EmptyState("wifi.exclamationmark",
                                       l.text({.en = "Search failed",
                                               .zhHans = "搜索失败",
                                               .ja = "検索に失敗しました",
                                               .zhHant = "搜尋失敗"}),
                                       *store->searchError(), retry);
        failure->setObjectName("searchFailure");
        page->setContent(failure);
    } else {
        // Neither results nor an error yet, so the page shows the search as still running.
        page->setContent(busyIndicator("searchIndicator"));
    }
    return page;
}

} // namespace morvex
