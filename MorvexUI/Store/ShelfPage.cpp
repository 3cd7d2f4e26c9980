/*
 * Builds the Games or Apps page once the Store model holds that shelf. ready gates on hasShelf,
 * and content builds the page from the shelf's items: an empty state for an empty shelf, otherwise
 * a hero card above an "All" header and a lazy grid of game cards. contentKey folds the items'
 * hashes into one number that changes when the items or their order change.
 */
#include "MorvexUI/Store/ShelfPage.h"

#include "MorvexUI/Common/EmptyState.h"
#include "MorvexUI/Common/PageScroll.h"
#include "MorvexUI/Common/ShelfHeader.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/GameCard.h"
#include "MorvexUI/Store/HeroCard.h"
#include "MorvexUI/Store/LazyGrid.h"
#include "MorvexUI/Store/StoreItemListModel.h"

#include <QVBoxLayout>
#include <memory>

namespace morvex {

ShelfPage::ShelfPage(AppModel& model, StoreModel::Shelf shelf, QWidget* parent)
    : StoreLoading(model, parent), shelf_(shelf) {
    setObjectName(shelf == StoreModel::Shelf::games ? "gamesPage" : "appsPage");
}

bool ShelfPage::ready(StoreModel& store) const {
    return store.hasShelf(shelf_);
}

QWidget* ShelfPage::content(StoreModel& store) {
    AppModel& model = this->model();
    Localizer l = model.localizer();
    bool games = shelf_ == StoreModel::Shelf::games;
    const std::vector<StoreSummary>& items = store.shelf(shelf_)->items();
    auto* page = new PageScroll(
        games ? l.text({.en = "Games", .zhHans = "游戏", .ja = "ゲーム", .zhHant = "遊戲"})
              : l.text({.en = "Apps", .zhHans = "应用", .ja = "アプリ", .zhHant = "應用"}));
    // The early return for an empty shelf also keeps items.front() below from being taken on an
    // empty vector.
    if (items.empty()) {
        page->setContent(new EmptyState(
            games ? "gamecontroller" : "square.grid.2x2",
            l.text({.en = "Nothing here yet",
                    .zhHans = "这里还没有内容",
                    .ja = "まだ何もありません",
                    .zhHant = "這裡還沒有內容"}),
            l.text({.en = "New morvexes appear here once they are published and approved.",
                    .zhHans = "新的作品发布并通过审核后会出现在这里。",
                    .ja = "公開・承認された新しいMorvexがここに表示されます。",
                    .zhHant = "新的作品發佈並通過審核後會出現在這裡。"})));
        return page;
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(32);
    // The hero is the first item with a cover URL, and the first item when none has one. For
    // example, with covers only on the third and fifth items, the third is chosen.
    const StoreSummary* hero = &items.front();
    for (const StoreSummary& item : items) {
        if (item.coverURL) {
            hero = &item;
            break;
        }
    }
    // The hero item is not removed from the grid below, which takes every item of the shelf.
    column->addWidget(new HeroCard(model, *hero,
                                   games ? l.text({.en = "Top game",
                                                   .zhHans = "热门游戏",
                                                   .ja = "人気のゲーム",
                                                   .zhHant = "熱門遊戲"})
                                         : l.text({.en = "Top app",
                                                   .zhHans = "热门应用",
                                                   .ja = "人気のアプリ",
                                                   .zhHant = "熱門應用"}),
                                   content));
    auto* block = new QVBoxLayout;
    block->setSpacing(14);
    block->addWidget(new ShelfHeader(games ? l.text({.en = "All Games",
                                                     .zhHans = "全部游戏",
                                                     .ja = "すべてのゲーム",
                                                     .zhHant = "全部遊戲"})
                                           : l.text({.en = "All Apps",
                                                     .zhHans = "全部应用",
                                                     .ja = "すべてのアプリ",
                                                     .zhHant = "全部應用"}),
                                     QString(), {}, content));
    auto* grid = new LazyGrid(Qt::Vertical, 250, 380, 22, 26, content);
    grid->setObjectName("shelfGrid");
    // The grid's factory can build cells after content returns, so it gets a shared copy of the
    // items and not the reference into the store's shelf.
    auto shared = std::make_shared<std::vector<StoreSummary>>(items);
    grid->setCells(int(shared->size()), [&model, shared](int index, QWidget* parent) {
        return new GameCard(model, (*shared)[std::size_t(index)], std::nullopt, parent);
    });
    block->addWidget(grid);
    column->addLayout(block);
    page->setContent(content);
    return page;
}

std::size_t ShelfPage::contentKey(StoreModel& store) const {
    std::size_t key = 0;
    for (const StoreSummary& item : store.shelf(shelf_)->items()) {
        // Each step multiplies by 31 and then adds the next hash, so order counts: swapping two
        // items gives a different key. An empty shelf gives 0.
        key = key * 31 + std::hash<StoreSummary>()(item);
    }
    return key;
}

} // namespace morvex
