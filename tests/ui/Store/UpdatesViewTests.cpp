/*
 * Drives the Updates page over its real models and checks what it shows. Each test starts with a
 * fresh StoreFixture, makes an AppModel from it (through startWithInstalled or directly), then
 * builds an UpdatesView over that model and reads its widgets by object name: update rows, the OS
 * card's labels and whichever named buttons are visible. Tests change the models underneath, by
 * publishing versions, starting release checks or setting flash steps, and wait with the QTRY
 * macros for the page to redraw. cleanup tears down in a fixed order: release any held feed, drop
 * the view, let the model go idle and end its check, then free model, feed and fixture.
 */
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "MorvexUI/Store/UpdatesView.h"
#include "MorvexUI/Update/UpdateModel.h"
#include "MorvexUI/Update/UpdateSettings.h"
#include "tests/support/SignedOSFeed.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/StoreFixture.h"
#include "tests/ui/support/UpdateBench.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <memory>

using namespace morvex;
using namespace morvex::test;

using Step = FlashModel::Step;
using Language = ProfileSettings::Language;

// Registers the set-up callback type so the QTest data columns in openFlash_data can carry it.
Q_DECLARE_METATYPE(std::function<void(FlashModel&)>)

// The Updates page over the real models: apps installed from a catalogue on
// the test Store, the OS release from a feed signed here.
class UpdatesViewTests : public QObject {
    Q_OBJECT

private:
    // Made afresh in init for each test function and each data row, and reset last in cleanup.
    std::unique_ptr<StoreFixture> fixture;
    // Built by each test from the fixture; cleanup resets the view first, because the view is
    // built over this model.
    std::unique_ptr<AppModel> app;
    std::unique_ptr<UpdatesView> view;
    // Outlives the model whose release checks read it.
    std::unique_ptr<SignedOSFeed> osFeed;

    // The apps startWithInstalled installs, in this order: a count of 2 installs star-miner and
    // lantern-run, and a count above three would index past the end.
    std::vector<std::string> slugs{"star-miner", "lantern-run", "tidepool"};

    // Fills the fixture's catalogue, builds the app model and installs the first count slugs one
    // at a time, each install waited for up to 60 seconds before the next starts.
    void startWithInstalled(std::size_t count) {
        fixture->fillDemo();
        app = fixture->makeModel();
        // The model's own start-up work is waited for before the first install is asked for.
        QVERIFY(waitIdle(*app));
        for (std::size_t i = 0; i < count; ++i) {
            bool done = false;
            // The install's completion callback sets done, which the next line polls.
            app->storeModel()->install(fixture->summary(slugs[i]), [&] { done = true; });
            QVERIFY(waitFor([&] { return done; }, std::chrono::seconds(60)));
        }
        QVERIFY(waitIdle(*app));
        // Every requested install must show up in the model's list of apps.
        QCOMPARE(app->apps().size(), count);
    }

    // Runs one update refresh and waits, with waitFor's default timeout, until its completion
    // callback has run.
    void refresh() {
        bool done = false;
        app->refreshUpdates([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
    }

    // Maps the slug to its app ID through the catalogue and returns the manifest version of the
    // installed app with that ID, or an empty string when none is installed.
    std::string installedVersion(const std::string& slug) {
        std::string id = fixture->summary(slug).appID;
        for (const InstalledApp& each : app->apps()) {
            if (each.manifest.id == id) {
                return each.manifest.version;
            }
        }
        return {};
    }

    QList<QWidget*> rows() {
        QList<QWidget*> shown;
        // findChildren also returns rows that exist but are hidden, so only rows visible relative
        // to the view are counted.
        for (QWidget* row : view->findChildren<QWidget*>("updateRow")) {
            if (row->isVisibleTo(view.get())) {
                shown << row;
            }
        }
        return shown;
    }

    // Builds the view over the current model at 1000 by 800 and waits until its window is exposed,
    // so later visibility checks reflect a shown page.
    void showView() {
        view = std::make_unique<UpdatesView>(*app);
        view->resize(1000, 800);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // Returns the first QLabel child with that object name, or null when there is none.
    QLabel* label(const char* name) { return view->findChild<QLabel*>(name); }

    // The OS card's lines that show, in order.
    QStringList osLines() {
        // Reads the card's labels in order, skipping hidden ones: before any check only the title
        // shows, so the list has one line.
        QStringList lines;
        for (const char* name : {"osTitle", "osRelease", "osStatus"})
            if (label(name)->isVisibleTo(view.get()))
                lines << label(name)->text();
        return lines;
    }

    // True while the flash model's release check runs; cleanup waits for it to turn false before
    // freeing the model.
    bool checkRuns() { return app->flashModel().isCheckingRelease(); }

    // The button of that name on the page as it stands now.
    QPushButton* button(const char* name) {
        // Buttons can share a name, so the first visible one is returned, or null when none shows;
        // tests use null to assert that a button is absent.
        for (QPushButton* each : view->findChildren<QPushButton*>(name)) {
            if (each->isVisible()) {
                return each;
            }
        }
        return nullptr;
    }

private slots:
    // Each test function and each data row starts from a new fixture.
    void init() { fixture = std::make_unique<StoreFixture>(); }

    void cleanup() {
        // A held feed would keep a release check waiting, so it is let go before cleanup waits for
        // that check to end.
        if (osFeed) {
            osFeed->letGo();
        }
        view.reset();
        if (app) {
            // Background work and any running release check finish before the model goes; the feed
            // the check reads is freed only after the model.
            waitIdle(*app);
            waitFor([&] { return !checkRuns(); });
        }
        app.reset();
        osFeed.reset();
        fixture.reset();
    }

    // All three apps get 9.0.0 published and lantern-run's package is broken; Update All must
    // update the other two and leave the broken one listed at its old version.
    void updateAllGoesOnPastAFailure() {
        startWithInstalled(3);
        for (const std::string& slug : slugs) {
            fixture->publishVersion(slug, "9.0.0");
        }
        // Only lantern-run's update can fail, so the other two show whether Update All goes on
        // past a failure.
        fixture->breakPackage("lantern-run");
        view = std::make_unique<UpdatesView>(*app);
        view->resize(1000, 800);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // The page finds the three updates by itself once shown; up to 20 seconds are allowed for
        // the rows to appear.
        QVERIFY(waitIdle(*app));
        QTRY_COMPARE_WITH_TIMEOUT(rows().size(), qsizetype(3), 20000);
        QStringList versions;
        // Row order is not asserted, so the version lines are sorted before they are compared.
        for (QLabel* label : view->findChildren<QLabel*>("updateVersions")) {
            versions << label->text();
        }
        versions.sort();
        QCOMPARE(versions, (QStringList{"0.9.1 → 9.0.0", "1.4.2 → 9.0.0", "2.0.0 → 9.0.0"}));

        // With three rows listed the page offers Update All; with one row left it must be gone.
        QTRY_VERIFY(button("updateAll"));
        QTest::mouseClick(button("updateAll"), Qt::LeftButton);
        // tidepool comes after lantern-run in the slug list, and up to 60 seconds are allowed for
        // it to reach 9.0.0.
        QTRY_COMPARE_WITH_TIMEOUT(installedVersion("tidepool"), std::string("9.0.0"), 60000);
        QCOMPARE(installedVersion("star-miner"), std::string("9.0.0"));
        // The failed update leaves that app's installed version untouched.
        QCOMPARE(installedVersion("lantern-run"), std::string("2.0.0"));
        // The failure is reported through the app model's notice.
        QVERIFY(app->notice());
        // The failed one stays listed, alone, so without Update All.
        QTRY_COMPARE(rows().size(), qsizetype(1));
        // The remaining row carries its app ID as a property, which identifies it as lantern-run's
        // row.
        QCOMPARE(rows()[0]->property("appID").toString(),
                 QString::fromStdString(fixture->summary("lantern-run").appID));
        QVERIFY(!button("updateAll"));
        QVERIFY(button("updateApp"));
    }

    // With two apps installed and nothing newer published, the page shows its empty text;
    // publishing one version and refreshing brings one row, which its own button updates.
    void oneUpdateAndNone() {
        startWithInstalled(2);
        view = std::make_unique<UpdatesView>(*app);
        view->resize(1000, 800);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(waitIdle(*app));
        auto* empty = view->findChild<QLabel*>("updatesEmpty");
        QTRY_VERIFY(view->findChild<QLabel*>("updatesEmpty"));
        // Looked up again because the first lookup may have run before the label existed.
        empty = view->findChild<QLabel*>("updatesEmpty");
        QCOMPARE(empty->text(), QString("Everything from the Store is up to date."));

        fixture->publishVersion("star-miner", "2.0.0");
        // A newly published version is not seen by the page until a refresh runs.
        refresh();
        QTRY_COMPARE(rows().size(), qsizetype(1));
        // A single row gets no Update All, only its own Update button.
        QVERIFY(!button("updateAll"));
        QTRY_VERIFY(button("updateApp"));
        QTest::mouseClick(button("updateApp"), Qt::LeftButton);
        // While it runs the row shows progress in place of its button.
        QTRY_VERIFY(view->findChild<QWidget*>("updateBusy") || rows().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(installedVersion("star-miner"), std::string("2.0.0"), 60000);
        QTRY_VERIFY(rows().isEmpty());
        // A successful update raises no notice.
        QVERIFY(!app->notice());
    }

    // Takes the OS card through a release check's states (nothing known, checking, refused, found,
    // then refused again), checking the card's lines, the Open Flash button and the toolbar check
    // action at each step.
    void osCardFollowsTheReleaseCheck() {
        // The feed is kept in a member so it outlives the model; the fixture's feed function
        // passes each check's stop token on to it.
        osFeed = std::make_unique<SignedOSFeed>(fixture->folder.path());
        SignedOSFeed& feed = *osFeed;
        fixture->osFeed = [&feed](std::stop_token stop) { return feed.latest(stop); };
        app = fixture->makeModel();
        FlashModel& flash = app->flashModel();
        showView();
        // The page's toolbar action for a release check; it stays disabled while any check runs,
        // whoever started it.
        QAction* check = view->checkAction();
        const QString title = "Morvex OS for R36S";
        // Before any check the card shows its title alone and offers nothing to flash.
        QCOMPARE(osLines(), QStringList{title});
        QVERIFY(!button("openFlash"));
        QVERIFY(check->isEnabled());

        // No release known yet: a check started elsewhere shows "Checking…",
        // and the toolbar waits for it.
        feed.publish("v1.4.0", feed.other);
        // hold keeps the feed from answering, so the check stays running until letGo.
        feed.hold();
        // Started on the flash model directly, not through the page.
        flash.checkRelease();
        QTRY_VERIFY(checkRuns());
        QCOMPARE(osLines(), (QStringList{title, "Checking…"}));
        QVERIFY(!button("openFlash"));
        QVERIFY(!check->isEnabled());

        // A refused release: its error, and still nothing to open.
        feed.letGo();
        QTRY_VERIFY(!checkRuns());
        // The release published with feed.other is refused, and its error becomes the card's
        // second line.
        QVERIFY(flash.releaseError());
        QCOMPARE(osLines(), (QStringList{title, *flash.releaseError()}));
        QVERIFY(!button("openFlash"));
        QVERIFY(check->isEnabled());

        // The toolbar's own check: the release comes, the error goes.
        feed.publish("v1.4.0");
        feed.hold();
        // Triggering the action disables it at once, before the check is seen running.
        check->trigger();
        QVERIFY(!check->isEnabled());
        QTRY_VERIFY(checkRuns());
        QCOMPARE(osLines(), (QStringList{title, "Checking…"}));
        feed.letGo();
        QTRY_VERIFY(check->isEnabled());
        // The found release replaces the earlier error line.
        QCOMPARE(osLines(), (QStringList{title, "Latest release: v1.4.0"}));
        QVERIFY(button("openFlash"));

        // A later failure keeps the release and shows why beside it, but
        // only once its check has ended.
        feed.publish("v1.5.0", feed.other);
        feed.hold();
        flash.checkRelease();
        QTRY_VERIFY(checkRuns());
        // While the new check runs, the known release stays and Checking… is added as a third
        // line.
        QCOMPARE(osLines(), (QStringList{title, "Latest release: v1.4.0", "Checking…"}));
        QVERIFY(!check->isEnabled());
        feed.letGo();
        QTRY_VERIFY(!checkRuns());
        // After the check ends, the error takes the third line and the known release is kept above
        // it.
        QCOMPARE(osLines(), (QStringList{title, "Latest release: v1.4.0", *flash.releaseError()}));
        // A release is still known, so Open Flash stays offered.
        QVERIFY(button("openFlash"));
        QVERIFY(check->isEnabled());
    }

    // Each row puts the flash model into one state; free says whether Open Flash may switch the
    // source to the latest release. done and failed count as free, while preparing, authorizing,
    // writing, verifying and confirming do not.
    void openFlash_data() {
        QTest::addColumn<std::function<void(FlashModel&)>>("setUp");
        QTest::addColumn<bool>("free");
        // Wraps a step in a set-up callback so that each row can carry it.
        const auto step = [](Step value) {
            return std::function<void(FlashModel&)>(
                [value](FlashModel& flash) { flash.setStep(value); });
        };
        // No set-up at all: the model stays as it was made.
        QTest::newRow("free") << std::function<void(FlashModel&)>([](FlashModel&) {}) << true;
        QTest::newRow("done") << step(Step::done("Card", false)) << true;
        QTest::newRow("failed") << step(Step::failed("no")) << true;
        QTest::newRow("preparing")
            << step(Step::preparing(PreparePhase::downloading, 0.3)) << false;
        QTest::newRow("authorizing") << step(Step::authorizing()) << false;
        QTest::newRow("writing") << step(Step::writing(0.4)) << false;
        QTest::newRow("verifying") << step(Step::verifying(0.8)) << false;
        // Confirming is set through a chosen disk rather than through a step.
        QTest::newRow("confirming") << std::function<void(FlashModel&)>([](FlashModel& flash) {
            DiskInfo disk;
            disk.bsdName = "sdx";
            flash.setConfirming(disk);
        }) << false;
    }

    // Open Flash chooses the latest release only while the flash model is
    // free; it goes to the Flash page in every case.
    void openFlash() {
        QFETCH(std::function<void(FlashModel&)>, setUp);
        QFETCH(bool, free);
        app = fixture->makeModel();
        FlashModel& flash = app->flashModel();
        bool checked = false;
        // A finished release check is what makes the Open Flash button show.
        flash.checkRelease([&] { checked = true; });
        QVERIFY(waitFor([&] { return checked; }));
        const auto file = FlashModel::Source::localFile(fixture->folder / "other.img");
        const PreparedImage image{fixture->folder / "other.img", 1, std::string(64, 'a'), false,
                                  std::nullopt};
        // A local image is chosen and prepared first, so a switch to the latest release shows in
        // both the source and the prepared image.
        flash.setSource(file);
        flash.setPrepared(image);
        setUp(flash);
        showView();
        QTRY_VERIFY(button("openFlash"));
        QTest::mouseClick(button("openFlash"), Qt::LeftButton);
        // Open Flash goes to the Flash page in every row.
        QCOMPARE(app->section(), Page::flash);
        // Free: the source becomes the latest release and the prepared local image is dropped.
        // Busy: both stay as they were.
        QCOMPARE(flash.source(), free ? FlashModel::Source::latest() : file);
        QCOMPARE(flash.prepared().has_value(), !free);

        // Once on the latest release, its prepared image stays.
        if (free) {
            // With the source already the latest release, a second click keeps this prepared image
            // instead of dropping it.
            const PreparedImage latest{fixture->folder / "os.img", 1, std::string(64, 'b'), true,
                                       std::string("v1.0.0")};
            flash.setPrepared(latest);
            app->setSection(Page::updates);
            QTest::mouseClick(button("openFlash"), Qt::LeftButton);
            QCOMPARE(app->section(), Page::flash);
            QCOMPARE(flash.prepared(), std::optional(latest));
        }
        // The flash model is put back to idle with no disk confirmed before cleanup tears it down.
        flash.setConfirming(std::nullopt);
        flash.setStep(Step::idle());
    }

    // Each row names a language and the five texts expected in it, in the order the test reads
    // them.
    void osCardInEachLanguage_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QStringList>("texts"); // title, release, button, toolbar, help
        QTest::newRow("english") << Language::english
                                 << QStringList{"Morvex OS for R36S", "Latest release: v1.0.0",
                                                "Open Flash", "Check for Updates",
                                                "Check for updates"};
        QTest::newRow("japanese") << Language::japanese
                                  << QStringList{"R36S用Morvex OS", "最新リリース：v1.0.0",
                                                 "カード書き込みを開く", "更新を確認",
                                                 "更新を確認"};
        QTest::newRow("chinese") << Language::chinese
                                 << QStringList{"R36S 的 Morvex OS", "最新发布版本：v1.0.0",
                                                "前往刷机", "检查更新", "检查更新"};
        QTest::newRow("traditional") << Language::traditionalChinese
                                     << QStringList{"R36S 的 Morvex OS", "最新發佈版本：v1.0.0",
                                                    "前往刷寫", "檢查更新", "檢查更新"};
    }

    void osCardInEachLanguage() {
        QFETCH(Language, language);
        QFETCH(QStringList, texts);
        app = fixture->makeModel();
        showView();
        // The page follows a change of language without being made again.
        app->setLanguage(language);
        // The release check runs after the language change, so the release line is formatted in
        // the new language.
        bool checked = false;
        app->flashModel().checkRelease([&] { checked = true; });
        QVERIFY(waitFor([&] { return checked; }));
        QTRY_VERIFY(button("openFlash"));
        // Title, release line, button, toolbar action text and tooltip are compared together as
        // one list.
        QCOMPARE((QStringList{label("osTitle")->text(), label("osRelease")->text(),
                              button("openFlash")->text(), view->checkAction()->text(),
                              view->checkAction()->toolTip()}),
                 texts);
    }

    // The launcher card holds the update section over the program's own
    // update model, beside the program's icon.
    void launcherCardShowsTheLauncherUpdate() {
        // The asked check opens a prompt for 9.0.0; it is cleared so the page's button can be seen
        // to open it again.
        UpdateBench bench;
        const LauncherRelease release = UpdateBench::release("9.0.0");
        bench.publish(release);
        QVERIFY(bench.check(true));
        bench.model->setPrompt(std::nullopt);
        // Built on the stack over the bench's app model, not over the fixture's.
        UpdatesView page(*bench.app);
        page.resize(1000, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        UpdateSettings* section = page.launcherSection();
        QVERIFY(section && section->isVisible());
        QWidget* card = page.findChild<QWidget*>("launcherCard");
        // The update section must sit inside the launcher card.
        QVERIFY(card && card->isAncestorOf(section));
        auto* icon = page.findChild<QLabel*>("launcherIcon");
        // The icon is fixed at 64 by 64 and holds an image.
        QCOMPARE(icon->size(), QSize(64, 64));
        QVERIFY(!icon->pixmap().isNull());
        QCOMPARE(section->statusLabel()->text(), QString("Morvex 9.0.0 is available"));
        QCOMPARE(section->button()->text(), QString("Install…"));
        // Clicking Install… opens the prompt for the published release.
        QTest::mouseClick(section->button(), Qt::LeftButton);
        QCOMPARE(bench.model->prompt(), std::optional(release));
        // The prompt is cleared and the model's background work waited for before the bench goes.
        bench.model->setPrompt(std::nullopt);
        waitIdle(*bench.app);
    }

    // What the models change redraws the page in place: a reader scrolled
    // down stays where they are.
    void changesKeepTheScrollPosition() {
        app = fixture->makeModel();
        view = std::make_unique<UpdatesView>(*app);
        // A window only 260 high makes the page scroll, so it can be scrolled to its bottom.
        view->resize(900, 260);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(waitIdle(*app));
        QScrollBar* bar = view->findChild<QScrollArea*>()->verticalScrollBar();
        // Waits until the content is taller than the window.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        const int bottom = bar->value();

        bool checked = false;
        // A finished release check and a favourite toggle are two model changes the page redraws
        // for.
        app->flashModel().checkRelease([&] { checked = true; });
        QVERIFY(waitFor([&] { return checked; }));
        app->toggleFavorite("io.example.some-app");
        QVERIFY(waitIdle(*app));
        // A short pause lets queued redraws run before the position is read.
        QTest::qWait(50);
        QVERIFY(app->isFavorite("io.example.some-app"));
        QVERIFY(button("openFlash"));
        // The scroll bar is fetched again in case the redraw replaced the scroll area.
        bar = view->findChild<QScrollArea*>()->verticalScrollBar();
        QCOMPARE(bar->value(), bottom);
    }
};

// Creates the application object and runs each private slot, once per data row, as a test.
QTEST_MAIN(UpdatesViewTests)
#include "UpdatesViewTests.moc"
