/*
 * Drives the Store pages as Qt widget tests over a StoreFixture that fills a test Store with a
 * demo catalogue. These pages are DiscoverView, ShelfPage, SearchResultsView and StoreDetailView.
 * Each slot builds an AppModel from the fixture through startModel, then places one page in a
 * 1200x900 window through show. It then polls the widget tree with QTRY macros until the
 * asynchronous loads land. init gives every slot a new fixture, and cleanup tears down window,
 * model and fixture in that order, letting the model go idle first. Faults added to the test Store
 * decide which requests fail or arrive slowly.
 */
#include "MorvexUI/Common/EmptyState.h"
#include "MorvexUI/Common/ShelfHeader.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/ClampedLabel.h"
#include "MorvexUI/Store/DiscoverView.h"
#include "MorvexUI/Store/EditorialCard.h"
#include "MorvexUI/Store/GameCard.h"
#include "MorvexUI/Store/HeroCard.h"
#include "MorvexUI/Store/HeroCarousel.h"
#include "MorvexUI/Store/ListGrid.h"
#include "MorvexUI/Store/SearchResultsView.h"
#include "MorvexUI/Store/Shelf.h"
#include "MorvexUI/Store/ShelfPage.h"
#include "MorvexUI/Store/StoreActionButton.h"
#include "MorvexUI/Store/StoreDetailView.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/StoreFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace morvex;
using namespace morvex::test;
using Language = ProfileSettings::Language;
using Form = StoreActionButton::Form;

namespace {

template <typename T> std::vector<T*> visibleChildren(QWidget* root) {
    std::vector<T*> found;
    for (T* child : root->findChildren<T*>()) {
        if (child->isVisibleTo(root)) {
            found.push_back(child);
        }
    }
    return found;
}

// findChild searches recursively and returns null while the card has no button yet, which is why
// callers poll it with QTRY_VERIFY.
StoreActionButton* buttonOf(QWidget* card) {
    return card->findChild<StoreActionButton*>();
}

} // namespace

// The Store pages over the real models, a fresh data root and a catalogue on
// the test Store.
class StoreViewsTests : public QObject {
    Q_OBJECT

private:
    // Replaced in init and reset last in cleanup, after the model and window that were built from
    // it.
    std::unique_ptr<StoreFixture> fixture;
    // Built only by startModel, so a slot can add catalogue items or faults before the model first
    // talks to the Store.
    std::unique_ptr<AppModel> app;
    // Owns the page handed to show, because the layout reparents the page into it; assigning a new
    // window deletes the previous one together with its page.
    std::unique_ptr<QWidget> window;

    // A failing QVERIFY returns only from this helper, so the calling slot carries on even though
    // the failure is recorded.
    void startModel() {
        app = fixture->makeModel();
        QVERIFY(waitIdle(*app));
    }

    // Shows the page in a window of a desktop size.
    template <typename Page> Page* show(Page* page) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // With zero margins the page fills the window exactly, so 1200x900 is the page's own size.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window->resize(1200, 900);
        window->show();
        return page;
    }

    void setLanguage(Language language) {
        app->setLanguage(language);
        // Blocks until the settings report the new language, so pages built afterwards read
        // localized text.
        QVERIFY(waitFor([&] { return app->settings().language == language; }));
    }

    bool loaded() {
        bool done = false;
        app->storeModel()->reload([&] { done = true; });
        return waitFor([&] { return done; });
    }

private slots:
    // Runs before every slot and every data row, so no test sees another's installs, requests or
    // faults.
    void init() {
        fixture = std::make_unique<StoreFixture>();
        fixture->fillDemo();
    }

    // The page goes before the model it references; the model is then allowed to finish pending
    // work before it and the fixture are destroyed.
    void cleanup() {
        window.reset();
        if (app) {
            waitIdle(*app);
        }
        app.reset();
        fixture.reset();
    }

    void discoverShowsTheSectionsInOrderWithLocalizedTitles() {
        startModel();
        setLanguage(Language::japanese);
        auto* page = show(new DiscoverView(*app));
        // After discoverPage appears, the featured endpoint must have been requested exactly once,
        // even though the language was changed before the page was built.
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QWidget*>("discoverPage"), 20000);
        QCOMPARE(fixture->store.requests("/api/v1/featured").size(), std::size_t(1));

        std::vector<QString> titles;
        std::vector<QString> ids;
        for (ShelfHeader* header : page->findChildren<ShelfHeader*>("sectionHeader")) {
            titles.push_back(header->titleLabel()->text());
            ids.push_back(header->property("sectionID").toString());
            // Only the games and apps sections lead to a page of their own.
            bool seeAll = ids.back() == "games" || ids.back() == "apps";
            QCOMPARE(header->seeAllButton() != nullptr, seeAll);
        }
        QCOMPARE(titles,
                 (std::vector<QString>{"注目の新作", "ゲーム", "携帯ゲーム機向け", "アプリ"}));

        // Games and apps as list grids, the other sections as shelves.
        QCOMPARE(page->findChildren<ListGrid*>().size(), qsizetype(2));
        QCOMPARE(page->findChildren<Shelf*>().size(), qsizetype(2));

        // The editorial row leaves out the first hero item.
        auto editorial = page->findChildren<EditorialCard*>();
        QCOMPARE(editorial.size(), qsizetype(2));
        QCOMPARE(editorial[0]->item().repo, fixture->summary("orbit-garden").repo);
        QCOMPARE(editorial[1]->item().repo, fixture->summary("chiptune-box").repo);

        auto* carousel = page->findChild<HeroCarousel*>();
        QVERIFY(carousel);
        // One dot per carousel item, starting on star-miner at index 0.
        QCOMPARE(carousel->dots().size(), std::size_t(3));
        QCOMPARE(carousel->card()->item().repo, fixture->summary("star-miner").repo);

        // See All on the games section opens the Games page.
        for (ShelfHeader* header : page->findChildren<ShelfHeader*>("sectionHeader")) {
            if (header->property("sectionID") == "games") {
                QTest::mouseClick(header->seeAllButton(), Qt::LeftButton);
            }
        }
        // See All switches the app section rather than pushing onto the Store path.
        QCOMPARE(app->section(), Page::games);
    }

    void carouselAdvancesOnlyWhileThePointerIsAway() {
        startModel();
        auto* page = show(new DiscoverView(*app));
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<HeroCarousel*>(), 20000);
        auto* carousel = page->findChild<HeroCarousel*>();
        // The first card shows at once, not fading in from nothing.
        QVERIFY(!carousel->card()->parentWidget()->graphicsEffect());
        // The 7000 ms default is cut to 30 ms so several steps happen quickly; the step from index
        // 0 lands on lantern-run.
        QCOMPARE(carousel->advanceTimer().interval(), 7000);
        carousel->advanceTimer().setInterval(30);
        QTRY_COMPARE(carousel->index(), 1);
        QTRY_COMPARE(carousel->card()->item().repo, fixture->summary("lantern-run").repo);

        // A synthetic enter event stands in for the pointer. A 200 ms wait spans several 30 ms
        // ticks, so an unchanged index shows advancing is paused.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(carousel, &enter);
        int held = carousel->index();
        QTest::qWait(200);
        QCOMPARE(carousel->index(), held);
        QEvent leave(QEvent::Leave);
        // The leave event resumes advancing, so the index moves on again.
        QApplication::sendEvent(carousel, &leave);
        QTRY_VERIFY(carousel->index() != held);

        // A dot shows its item.
        carousel->advanceTimer().stop();
        // The dots are indexed from 0, so dots()[2] selects index 2 at once; the card content
        // follows later, hence QTRY for its repo.
        QTest::mouseClick(carousel->dots()[2], Qt::LeftButton);
        QCOMPARE(carousel->index(), 2);
        QTRY_COMPARE(carousel->card()->item().repo, fixture->summary("tidepool").repo);
    }

    void aFailedLoadOffersTryAgainWhichLoads() {
        // A 503 on the featured endpoint makes the games shelf page fail, and the message from the
        // error body is shown in the failure state.
        fixture->store.addFault("/api/v1/featured", TestStore::Fault::fail(503, R"({"error":
            {"code": "down", "message": "The Store is resting"}})"));
        startModel();
        auto* page = show(new ShelfPage(*app, StoreModel::Shelf::games));
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<EmptyState*>("storeFailure"), 20000);
        auto* failure = page->findChild<EmptyState*>("storeFailure");
        QVERIFY(failure->messageLabel()->text().contains("The Store is resting"));
        QVERIFY(!page->findChild<ShelfHeader*>());

        // The retried load is expected to succeed, so the shelf grid replaces the failure state.
        QTest::mouseClick(page->findChild<QPushButton*>("tryAgain"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<LazyGrid*>("shelfGrid"), 20000);
        QTRY_VERIFY(!page->findChild<EmptyState*>("storeFailure"));
        auto* grid = page->findChild<LazyGrid*>("shelfGrid");
        QCOMPARE(grid->count(), 5); // every game, the hero's included
        QCOMPARE(page->findChild<HeroCard*>()->item().repo, fixture->summary("star-miner").repo);
    }

    void searchWaitsForTypingToPauseAndAsksOnce() {
        startModel();
        auto* page = show(new SearchResultsView(*app));
        StoreModel* model = app->storeModel();
        // Dropping the startup requests leaves only search requests in the log checked below.
        fixture->store.clearRequests();
        // Keys 40 ms apart: only the last text is asked for, and not before
        // the wait after it has run out.
        const TypedSearch typed = typeSearch(*model, {"l", "la", "lan", "lant", "lante"}, 40);
        QTRY_VERIFY(page->findChild<QWidget*>("searchIndicator"));
        // While the wait after the last key is still running, the full text lante must not have
        // been sent.
        while (typed.waitRunning()) {
            QVERIFY(!searchedTexts(fixture->store, "/api/v1/morvexes").contains("lante"));
            QTest::qWait(5);
        }
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<ListGrid*>(), 20000);
        // An empty string means the searched texts passed; otherwise it is the message shown by
        // QVERIFY2.
        const std::string wrong = typed.wrongIn(searchedTexts(fixture->store, "/api/v1/morvexes"));
        QVERIFY2(wrong.empty(), wrong.c_str());
        auto* grid = page->findChild<ListGrid*>();
        // Only lantern-run matches lante, so the grid holds one row.
        QCOMPARE(grid->count(), 1);
        QTRY_VERIFY(!grid->findChildren<ListGridRow*>().isEmpty());
        QCOMPARE(grid->findChildren<ListGridRow*>()[0]->item().repo,
                 fixture->summary("lantern-run").repo);

        // A query with no matches ends in the empty state titled Nothing found rather than in an
        // empty grid.
        model->setQuery("no such thing");
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<EmptyState*>(), 20000);
        QCOMPARE(page->findChild<EmptyState*>()->titleLabel()->text(), QString("Nothing found"));
    }

    void getInstallsWithProgressThenOffersPlay() {
        // Large enough for the download to report progress along the way.
        StoreFixture::Item big;
        big.slug = "big-sky";
        big.name = "Big Sky";
        // 3 << 20 is 3 MiB of padding.
        big.padding = 3 << 20;
        fixture->add(big);
        startModel();
        StoreSummary star = fixture->summary("big-sky");
        auto* page = show(new ShelfPage(*app, StoreModel::Shelf::games));
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<LazyGrid*>("shelfGrid"), 20000);
        GameCard* card = nullptr;
        // The lambda is called inside QTRY_VERIFY, which re-evaluates the whole expression, so the
        // search repeats until the lazily built card exists. If several cards share the repo, the
        // last one wins.
        QTRY_VERIFY([&] {
            for (GameCard* each : page->findChildren<GameCard*>()) {
                if (each->item().repo == star.repo) {
                    card = each;
                }
            }
            return card != nullptr;
        }());
        StoreActionButton* button = buttonOf(card);
        QCOMPARE(button->form(), Form::get);
        // The package arrives slowly, so the ring is seen filling.
        QCOMPARE(button->text(), QString("Get"));

        // 64 << 10 is 65536 bytes. The slow fault on the package path keeps the 3 MiB download
        // from finishing before a fraction strictly between 0 and 1 can be seen.
        fixture->store.addFault(fixture->packagePath("big-sky"),
                                TestStore::Fault::slow(64 << 10, std::chrono::milliseconds(20)));
        auto* get = button->findChild<QPushButton*>("storeAction");
        // Focus can only be checked in an active window, so the test activates the window and
        // waits for it before focusing the Get button.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        get->setFocus();
        QCOMPARE(QApplication::focusWidget(), get);
        QTest::mouseClick(get, Qt::LeftButton);
        QTRY_COMPARE(button->form(), Form::progress);
        QTRY_VERIFY_WITH_TIMEOUT(button->fraction() > 0 && button->fraction() < 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(button->form(), Form::play, 30000);
        QCOMPARE(button->text(), QString("Play"));
        // The focus stayed with the button; no other card took it.
        QVERIFY(QApplication::focusWidget() == button ||
                button->isAncestorOf(QApplication::focusWidget()));
        bool installed = false;
        // The install must reach the app list, matched by the summary's app ID.
        for (const InstalledApp& each : app->apps()) {
            installed = installed || each.manifest.id == star.appID;
        }
        QVERIFY(installed);
        // Every card of the item follows.
        auto* detail = new StoreDetailView(*app, star, window.get());
        QTRY_VERIFY(buttonOf(detail));
        QCOMPARE(buttonOf(detail)->form(), Form::play);
    }

    void handheldOnlyItemShowsTheBadgeAndTheNotice() {
        startModel();
        StoreSummary racer = fixture->summary("pocket-racer");
        auto* detail = show(new StoreDetailView(*app, racer));
        QTRY_VERIFY(buttonOf(detail));
        QCOMPARE(buttonOf(detail)->form(), Form::handheld);
        QCOMPARE(buttonOf(detail)->text(), QString("Handheld"));
        QTRY_VERIFY_WITH_TIMEOUT(detail->findChild<QLabel*>("noBuildText"), 20000);
        QVERIFY(detail->findChild<QLabel*>("noBuildText")->text().startsWith("No version for"));
        QStringList facts;
        for (QLabel* value : detail->findChildren<QLabel*>("factValue")) {
            // Each factValue label is cast to ClampedLabel to compare the full text rather than
            // what fits on screen.
            facts << static_cast<ClampedLabel*>(value)->fullText();
        }
        QCOMPARE(facts, (QStringList{"Game", "1.1.0", "Handhelds", "MIT"}));

        // An item with a build for this computer has neither.
        auto* other = show(new StoreDetailView(*app, fixture->summary("tidepool")));
        QTRY_VERIFY_WITH_TIMEOUT(other->findChild<QWidget*>("detailFacts") &&
                                     other->findChild<QLabel*>("detailOwner"),
                                 20000);
        QVERIFY(!other->findChild<QLabel*>("noBuildText"));
        QVERIFY(buttonOf(other));
        QCOMPARE(buttonOf(other)->form(), Form::get);
    }

    // The rows cover the two accepted schemes, rejected schemes and an https URL without a host.
    // The rendered button and the static webPage check must agree on each row.
    void detailLinksOnlyToWebPages_data() {
        QTest::addColumn<QString>("shareURL");
        QTest::addColumn<bool>("linked");
        QTest::newRow("https") << "https://morvex.io/m/sample" << true;
        QTest::newRow("http") << "http://morvex.io/m/sample" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://morvex.io/m/sample" << false;
        QTest::newRow("custom scheme") << "x-morvex-helper://run?cmd=rm" << false;
        QTest::newRow("no host") << "https:///m/sample" << false;
    }

    void detailLinksOnlyToWebPages() {
        QFETCH(QString, shareURL);
        QFETCH(bool, linked);
        StoreFixture::Item item;
        item.slug = "linked";
        item.name = "Linked";
        item.shareURL = shareURL.toStdString();
        fixture->add(item);
        startModel();
        auto* detail = show(new StoreDetailView(*app, fixture->summary("linked")));
        QTRY_VERIFY_WITH_TIMEOUT(detail->findChild<QLabel*>("detailOwner"), 20000);
        auto* link = detail->findChild<QPushButton*>("webLink");
        QCOMPARE(link != nullptr, linked);
        // webPage returns a value only for the URLs the view turns into a link.
        QCOMPARE(StoreDetailView::webPage(shareURL.toStdString()).has_value(), linked);
        if (link) {
            QCOMPARE(link->text(), QString("View on morvex.io"));
        }
    }

    void detailFailureKeepsTheHeaderAndRetries() {
        StoreSummary tide = fixture->summary("tidepool");
        // Only this repo's detail request fails, so the header, facts and description from the
        // summary still render beside the failure.
        fixture->store.addFault(
            "/api/v1/morvexes/" + tide.repo,
            TestStore::Fault::fail(500, R"({"error": {"code": "x", "message": "Broken detail"}})"));
        startModel();
        auto* detail = show(new StoreDetailView(*app, tide));
        QTRY_VERIFY_WITH_TIMEOUT(detail->findChild<QWidget*>("detailFailure"), 20000);
        QVERIFY(detail->findChild<QWidget*>("detailHeader"));
        QVERIFY(detail->findChild<QWidget*>("detailFacts"));
        QVERIFY(detail->findChild<QLabel*>("detailDescription"));
        QTest::mouseClick(detail->findChild<QPushButton*>("tryAgain"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(detail->findChild<QLabel*>("detailOwner"), 20000);
        QVERIFY(!detail->findChild<QWidget*>("detailFailure"));
        // Screenshots appear only after the detail load succeeds.
        QVERIFY(detail->findChild<QWidget*>("detailScreenshots"));
    }

    void aCardClickOpensTheDetailPage() {
        startModel();
        auto* page = show(new DiscoverView(*app));
        QTRY_VERIFY_WITH_TIMEOUT(!page->findChildren<EditorialCard*>().isEmpty(), 20000);
        EditorialCard* card = page->findChildren<EditorialCard*>()[0];
        // Each click on the card pushes its item onto the path, and two clicks on the same card
        // leave two equal entries.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
        const auto& path = app->storeModel()->path();
        QCOMPARE(path.size(), std::size_t(2));
        QCOMPARE(path[0].repo, card->item().repo);
        QCOMPARE(path[1].repo, card->item().repo);
        // The Get button inside takes its own click.
        auto* get = buttonOf(card)->findChild<QPushButton*>("storeAction");
        // The Get click must not also count as a card click, so the path stays at two entries.
        QTest::mouseClick(get, Qt::LeftButton);
        QCOMPARE(app->storeModel()->path().size(), std::size_t(2));
        QCOMPARE(card->accessibleName(), QString::fromStdString(card->item().name));
    }
};

// QTEST_MAIN creates the application object that the widgets need, and the moc include supplies
// the Q_OBJECT code for this class, which is defined in the .cpp file.
QTEST_MAIN(StoreViewsTests)
#include "StoreViewsTests.moc"
