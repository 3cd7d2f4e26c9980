#include "MorvexUI/Common/AppIcon.h"
#include "MorvexUI/Common/CoverArt.h"
#include "MorvexUI/Common/EmptyState.h"
#include "MorvexUI/Common/PageScroll.h"
#include "MorvexUI/Library/LibraryView.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/ClampedLabel.h"
#include "MorvexUI/Store/DiscoverView.h"
#include "MorvexUI/Store/EditorialCard.h"
#include "MorvexUI/Store/GameCard.h"
#include "MorvexUI/Store/HeroCard.h"
#include "MorvexUI/Store/HeroCarousel.h"
#include "MorvexUI/Store/LazyGrid.h"
#include "MorvexUI/Store/ListGrid.h"
#include "MorvexUI/Store/SearchResultsView.h"
#include "MorvexUI/Store/Shelf.h"
#include "MorvexUI/Store/ShelfPage.h"
#include "MorvexUI/Store/StoreActionButton.h"
#include "MorvexUI/Store/StoreDetailView.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/ui/support/StoreFixture.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>

using namespace morvex;
using namespace morvex::test;
using Language = ProfileSettings::Language;

namespace {

// The room a Store page gets beside the sidebar at the smallest and the
// default window size.
const QSize narrowPage(669, 560);
const QSize widePage(1009, 780);

bool inside(const QWidget* widget, const QWidget* ancestor) {
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (up == ancestor)
            return true;
    }
    return false;
}

template <typename T> bool insideA(const QWidget* widget) {
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (qobject_cast<const T*>(up))
            return true;
    }
    return false;
}

QRect rectIn(const QWidget* widget, const QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Why the label does not show its whole text in its box, or nothing.
QString clipped(const QLabel* label) {
    const QString text = label->text();
    if (text.isEmpty() || label->textFormat() == Qt::RichText)
        return {};
    const QFontMetrics metrics(label->font());
    const QRect box = label->contentsRect();
    // A text cut short uses every line it may take.
    if (auto* clamp = qobject_cast<const ClampedLabel*>(label);
        clamp && clamp->lines() > 1 && text != clamp->fullText()) {
        const auto height = [&](const QString& shown) {
            return metrics.boundingRect(QRect(0, 0, box.width(), 100000), Qt::TextWordWrap, shown)
                .height();
        };
        const int lines = qRound(double(height(text)) / height(text.left(1)));
        if (lines < clamp->lines())
            return QString("\"%1\" is cut short after %2 of %3 lines")
                .arg(text)
                .arg(lines)
                .arg(clamp->lines());
    }
    if (label->wordWrap()) {
        // What the label itself needs for the text it shows at its width.
        const int needed = label->QLabel::heightForWidth(label->width());
        if (needed > label->height())
            return QString("\"%1\" needs %2 px high, has %3")
                .arg(text)
                .arg(needed)
                .arg(label->height());
        return {};
    }
    for (const QString& line : text.split('\n')) {
        if (metrics.horizontalAdvance(line) > box.width())
            return QString("\"%1\" needs %2 px wide, has %3")
                .arg(line)
                .arg(metrics.horizontalAdvance(line))
                .arg(box.width());
    }
    const int lines = int(text.count('\n')) + 1;
    if (metrics.height() * lines > box.height() + 1)
        return QString("\"%1\" needs %2 px high, has %3")
            .arg(text)
            .arg(metrics.height() * lines)
            .arg(box.height());
    return {};
}

// What a card shows side by side: its texts, icons, pictures and button.
// The cover behind a hero card fills it whole and is left out.
std::vector<QWidget*> cardParts(QWidget* card) {
    std::vector<QWidget*> parts;
    for (QWidget* child : card->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(card) || insideA<StoreActionButton>(child) ||
            insideA<AppIcon>(child) || insideA<CoverArt>(child))
            continue;
        const bool part = qobject_cast<QLabel*>(child) || qobject_cast<StoreActionButton*>(child) ||
                          qobject_cast<AppIcon*>(child) || qobject_cast<CoverArt*>(child);
        if (part && rectIn(child, card) != card->rect())
            parts.push_back(child);
    }
    return parts;
}

// Why the empty or failure state the page shows is not whole: a line cut
// off, a text beyond the page, the message wider than its frame or off the
// middle; nothing when all is well.
QString emptyStateFault(QWidget* page) {
    EmptyState* state = nullptr;
    for (EmptyState* each : page->findChildren<EmptyState*>()) {
        if (each->isVisibleTo(page))
            state = each;
    }
    if (!state)
        return "no empty state shows";
    const int middle = rectIn(state, page).center().x();
    for (QLabel* label : state->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(page) || label->text().isEmpty())
            continue;
        if (QString fault = clipped(label); !fault.isEmpty())
            return fault;
        const QRect box = rectIn(label, page);
        if (!page->rect().contains(box))
            return QString("\"%1\" lies outside the page").arg(label->text());
        if (qAbs(box.center().x() - middle) > 1)
            return QString("\"%1\" is off the middle").arg(label->text());
    }
    if (state->messageLabel()->width() > 380)
        return QString("the message is %1 px wide").arg(state->messageLabel()->width());
    return {};
}

} // namespace

// The Store pages with the demo catalogue at the smallest and the default
// window width, in English and Japanese: every text shows whole, no part of
// a card covers another and nothing reaches past the page's right edge.
class StoreLayoutTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StoreFixture> fixture;
    std::unique_ptr<AppModel> app;
    std::unique_ptr<QWidget> window;

    void startModel(Language language) {
        app = fixture->makeModel();
        QVERIFY(waitIdle(*app));
        app->setLanguage(language);
        QVERIFY(waitFor([&] { return app->settings().language == language; }));
    }

    void show(QWidget* page, QSize size) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Lazy grids have built the cells they show and every posted layout has
    // run; until then a card may still hold its parts where a resize left them.
    static bool settled(QWidget* page) {
        const auto grids = page->findChildren<LazyGrid*>();
        return std::none_of(grids.begin(), grids.end(),
                            [](const LazyGrid* grid) { return grid->building(); });
    }

    // The first fault of the page's layout, or nothing.
    static QString pageFault(QWidget* page) {
        auto* scroll = page->findChild<QScrollArea*>();
        if (!scroll)
            return "the page has no scroll area";
        QWidget* viewport = scroll->viewport();
        if (scroll->widget()->width() > viewport->width())
            return QString("the content is %1 px wide in a page of %2")
                .arg(scroll->widget()->width())
                .arg(viewport->width());
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(page) || label->width() == 0)
                continue;
            if (QString fault = clipped(label); !fault.isEmpty())
                return fault;
            // Cards in a sideways shelf may lie beyond the edge; they scroll.
            if (inside(label, viewport) && !insideA<Shelf>(label)) {
                const QRect box = rectIn(label, viewport);
                if (box.left() < 0 || box.right() >= viewport->width())
                    return QString("\"%1\" lies outside the page").arg(label->text());
            }
        }
        std::vector<QWidget*> cards;
        for (QWidget* each : page->findChildren<QWidget*>()) {
            if (each->isVisibleTo(page) &&
                (qobject_cast<HeroCard*>(each) || qobject_cast<EditorialCard*>(each) ||
                 qobject_cast<GameCard*>(each) || qobject_cast<ListGridRow*>(each)))
                cards.push_back(each);
        }
        for (QWidget* card : cards) {
            const auto parts = cardParts(card);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const QRect box = rectIn(parts[i], card);
                if (!card->rect().contains(box))
                    return QString("a %1 of %2 leaves its card")
                        .arg(parts[i]->metaObject()->className(), card->metaObject()->className());
                for (std::size_t j = i + 1; j < parts.size(); ++j) {
                    if (box.intersects(rectIn(parts[j], card)))
                        return QString("a %1 and a %2 overlap in %3")
                            .arg(parts[i]->metaObject()->className(),
                                 parts[j]->metaObject()->className(),
                                 card->metaObject()->className());
                }
            }
        }
        return {};
    }

    // Waits for the page to settle, then for its layout to be free of
    // faults; a fault that stays is reported.
    void checkPage(QWidget* page) {
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), 20000);
        QString fault;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest),
             fault = pageFault(page))
                .isEmpty(),
            qPrintable(fault), 5000);
    }

private slots:
    void init() { fixture = std::make_unique<StoreFixture>(); }

    void cleanup() {
        window.reset();
        if (app)
            waitIdle(*app);
        app.reset();
        fixture.reset();
    }

    void pagesShowEveryTextWhole_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("language");
        QTest::addColumn<QSize>("size");
        for (const char* view : {"discover", "games", "apps", "detail", "detail-handheld"}) {
            for (auto [language, code] :
                 {std::pair{Language::english, "en"}, std::pair{Language::japanese, "ja"}}) {
                for (auto [size, name] :
                     {std::pair{narrowPage, "narrow"}, std::pair{widePage, "wide"}}) {
                    QTest::addRow("%s %s %s", view, code, name)
                        << QString(view) << int(language) << size;
                }
            }
        }
    }

    void pagesShowEveryTextWhole() {
        QFETCH(QString, view);
        QFETCH(int, language);
        QFETCH(QSize, size);
        fixture->fillDemo();
        startModel(Language(language));
        QWidget* page = nullptr;
        std::function<bool()> ready;
        if (view == "discover") {
            page = new DiscoverView(*app);
            ready = [&] { return page->findChild<HeroCarousel*>() != nullptr; };
        } else if (view == "games" || view == "apps") {
            page = new ShelfPage(*app, view == "games" ? StoreModel::Shelf::games
                                                       : StoreModel::Shelf::apps);
            ready = [&] { return page->findChild<HeroCard*>() != nullptr; };
        } else {
            page = new StoreDetailView(
                *app, fixture->summary(view == "detail" ? "star-miner" : "pocket-racer"));
            ready = [&] { return page->findChild<QLabel*>("detailOwner") != nullptr; };
        }
        show(page, size);
        QTRY_VERIFY_WITH_TIMEOUT(ready(), 20000);
        checkPage(page);
    }

    // A Store item whose name and description run to thousands of letters
    // without a space, as a broken or hostile Store may send, is cut like any
    // other: the page settles, and its cards show the start and an ellipsis.
    void endlessTextsAreCutLikeAnyOther_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QSize>("size");
        QTest::addRow("discover narrow") << QString("discover") << narrowPage;
        QTest::addRow("games wide") << QString("games") << widePage;
    }

    void endlessTextsAreCutLikeAnyOther() {
        QFETCH(QString, view);
        QFETCH(QSize, size);
        QString endless;
        for (int i = 0; i < 20000; ++i)
            endless += QChar(0x4e00 + (i * 7919) % 20000);
        StoreFixture::Item item;
        item.slug = "endless";
        item.name = endless.left(5000).toStdString();
        item.description = endless.toStdString();
        fixture->add(item);
        StoreFixture::Section section;
        section.id = "new";
        section.title = "New";
        section.slugs = {"endless"};
        fixture->setFeatured({"endless"}, {section});
        startModel(Language::english);
        QWidget* page = nullptr;
        if (view == "discover")
            page = new DiscoverView(*app);
        else
            page = new ShelfPage(*app, StoreModel::Shelf::games);
        show(page, size);
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<HeroCard*>(), 20000);
        checkPage(page);
        int cut = 0;
        for (const ClampedLabel* label : page->findChildren<ClampedLabel*>()) {
            if (!label->isVisibleTo(page) || label->fullText().size() < 5000)
                continue;
            QVERIFY2(label->text().endsWith(QChar(0x2026)) &&
                         label->fullText().startsWith(label->text().chopped(1)),
                     qPrintable(label->text().left(80)));
            ++cut;
        }
        QVERIFY(cut >= 2);
    }

    // Every empty and failure state at the smallest and the default window
    // size, in each language: each line shows whole, centred, the message
    // no wider than its frame.
    void emptyAndFailureStatesShowEveryLineWhole_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("language");
        QTest::addColumn<QSize>("size");
        for (const char* state : {"empty library", "no favorites", "store offline", "store error",
                                  "empty shelf", "nothing found", "search failed"}) {
            for (auto [language, code] :
                 {std::pair{Language::english, "en"}, std::pair{Language::japanese, "ja"},
                  std::pair{Language::chinese, "zh-Hans"},
                  std::pair{Language::traditionalChinese, "zh-Hant"}}) {
                for (auto [size, name] :
                     {std::pair{narrowPage, "narrow"}, std::pair{widePage, "wide"}}) {
                    QTest::addRow("%s %s %s", state, code, name)
                        << QString(state) << int(language) << size;
                }
            }
        }
    }

    void emptyAndFailureStatesShowEveryLineWhole() {
        QFETCH(QString, state);
        QFETCH(int, language);
        QFETCH(QSize, size);
        const TestStore::Reply broken(
            500, R"({"error": {"code": "broken", "message": "Something broke"}})");
        if (state == "no favorites")
            fixture->installDirectly(fixture->writeApp("io.example.sleeper", "Sleeper"));
        if (state == "store offline")
            fixture->environment["MORVEX_STORE_API"] =
                "http://localhost:" + std::to_string(closedLoopbackPort()) + "/api";
        if (state == "store error")
            fixture->store.answer("GET", "/api/v1/featured", broken);
        if (state == "search failed")
            fixture->store.answer("GET", "/api/v1/morvexes", broken);
        if (state == "empty shelf" || state == "nothing found") {
            StoreFixture::Item notepad;
            notepad.slug = "notepad";
            notepad.name = "Notepad";
            notepad.category = "app";
            fixture->add(notepad);
        }
        startModel(Language(language));
        QWidget* page = nullptr;
        if (state == "empty library" || state == "no favorites") {
            app->setShowFavoritesOnly(state == "no favorites");
            page = new LibraryView(*app);
        } else if (state == "store offline" || state == "store error") {
            page = new DiscoverView(*app);
        } else if (state == "empty shelf") {
            page = new ShelfPage(*app, StoreModel::Shelf::games);
        } else {
            app->storeModel()->setQuery("zzz");
            page = new SearchResultsView(*app);
        }
        show(page, size);
        QTRY_VERIFY_WITH_TIMEOUT(emptyStateFault(page) != "no empty state shows", 20000);
        QVERIFY(waitIdle(*app));
        // The layouts the state asked for are done before it is looked at.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        const QString fault = emptyStateFault(page);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

QTEST_MAIN(StoreLayoutTests)
#include "StoreLayoutTests.moc"
