/*
 * Builds the Discover page once the store's featured data exists: ready checks for that data, and
 * contentKey returns a hash of it. content assembles a scroll page from it: the hero carousel, an
 * editorial row drawn from the first section, a header with a shelf or grid for each section, and
 * the Flash promotion last.
 */
#include "MorvexUI/Store/DiscoverView.h"

#include "MorvexUI/Common/PageScroll.h"
#include "MorvexUI/Common/ShelfHeader.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/EditorialCard.h"
#include "MorvexUI/Store/FlashPromo.h"
#include "MorvexUI/Store/HeroCarousel.h"
#include "MorvexUI/Store/ListGrid.h"
#include "MorvexUI/Store/Shelf.h"
#include "MorvexUI/Store/StoreModel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace morvex {

DiscoverView::DiscoverView(AppModel& model, QWidget* parent) : StoreLoading(model, parent) {
    setObjectName("discoverView");
}

bool DiscoverView::ready(StoreModel& store) const {
    return store.featured().has_value();
}

QWidget* DiscoverView::content(StoreModel& store) {
    AppModel& model = this->model();
    Localizer l = model.localizer();
    std::string language = l.languageCode().toStdString();
    // Dereferenced without a check, so content relies on ready having found featured data.
    const StoreFeatured& featured = *store.featured();
    auto* page = new PageScroll(
        l.text({.en = "Discover", .zhHans = "发现", .ja = "見つける", .zhHant = "發現"}));
    page->setObjectName("discoverPage");
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(32);

    if (!featured.hero.empty()) {
        column->addWidget(new HeroCarousel(model, featured.hero, content));
    }
    if (!featured.sections.empty()) {
        const StoreSection& first = featured.sections.front();
        std::vector<StoreSummary> editorial;
        for (const StoreSummary& item : first.morvexes) {
            // The first section's items make the editorial row, minus any item equal to the first
            // hero item, so the carousel's opening item is not repeated just below it.
            if (featured.hero.empty() || !(item == featured.hero.front())) {
                editorial.push_back(item);
            }
        }
        // The row appears only when at least two items remain, and then it holds exactly the first
        // two; e.g. five items, one of them the first hero item, leave four, and two of those
        // become cards.
        if (editorial.size() >= 2) {
            auto* row = new QHBoxLayout;
            row->setSpacing(20);
            QString eyebrow = QString::fromStdString(first.localizedTitle(language));
            for (std::size_t i = 0; i < 2; ++i) {
                row->addWidget(new EditorialCard(model, editorial[i], eyebrow, content));
            }
            column->addLayout(row);
        }
    }
    QString seeAllText =
        l.text({.en = "See All", .zhHans = "查看全部", .ja = "すべて表示", .zhHant = "查看全部"});
    for (const StoreSection& section : featured.sections) {
        auto* block = new QVBoxLayout;
        block->setSpacing(14);
        std::function<void()> seeAll;
        std::optional<Page> target;
        // Only sections with the id games or apps get a See All action and a grid; any other
        // section gets a horizontal shelf and an empty seeAll.
        if (section.id == "games") {
            target = Page::games;
        } else if (section.id == "apps") {
            target = Page::apps;
        }
        if (target) {
            // The lambda captures the model by reference and the target page by value, and it
            // switches section only when the target differs from the current one.
            seeAll = [&model, page = *target] {
                if (model.section() != page) {
                    model.setSection(page);
                }
            };
        }
        auto* header = new ShelfHeader(QString::fromStdString(section.localizedTitle(language)),
                                       seeAllText, seeAll, content);
        header->setObjectName("sectionHeader");
        header->setProperty("sectionID", QString::fromStdString(section.id));
        block->addWidget(header);
        if (target) {
            block->addWidget(new ListGrid(model, section.morvexes, content));
        } else {
            block->addWidget(new Shelf(model, section.morvexes, content));
        }
        column->addLayout(block);
    }
    column->addWidget(new FlashPromo(model, content));
    page->setContent(content);
    return page;
}

std::size_t DiscoverView::contentKey(StoreModel& store) const {
    return std::hash<StoreFeatured>()(*store.featured());
}

} // namespace morvex
