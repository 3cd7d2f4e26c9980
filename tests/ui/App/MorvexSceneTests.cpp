/*
 * Drives the launcher's scene, which holds the window, the tray item and the commands that show
 * the window, quit or open files, over an app model with a fake disk monitor. The tests check that
 * showing the window again reuses one tray item, one disk watch and the same set of timers. They
 * also check that every way to quit waits for a running card write to be cancelled and let go
 * before the model emits readyToQuit. Further tests cover the tray menu following the language and
 * only package files being opened.
 */
#include "MorvexUI/App/MorvexCommands.h"
#include "MorvexUI/App/MorvexScene.h"
#include "MorvexUI/App/MorvexStatusItem.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/ui/support/FlashBench.h"
#include "tests/ui/support/SceneFixture.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>

using namespace morvex;
using Language = ProfileSettings::Language;

namespace {

// The launcher's scene with its window hidden.
struct MadeScene : test::SceneFixture {
    // make() builds the scene from the fixture, so each test gets a scene that is ready but not
    // yet shown.
    MadeScene() { make(); }
};

} // namespace

class MorvexSceneTests : public QObject {
    Q_OBJECT

private slots:
    void reopeningTheWindowMakesNoSecondTrayItemOrTimer() {
        MadeScene f;
        // The tray item is made only on the first show, so none exists yet.
        QCOMPARE(MorvexStatusItem::count(), 0);
        auto* monitor =
            static_cast<test::FakeDiskMonitor*>(&f.scene->model().flashModel().monitor());
        QCOMPARE(monitor->starts(), 0);
        f.scene->showWindow();
        QVERIFY(f.scene->statusItem());
        // The first show starts the disk watching; later ones leave it be.
        QCOMPARE(monitor->starts(), 1);
        MorvexStatusItem* first = f.scene->statusItem();
        // The number of timers the model owns after the first show is the baseline that the later
        // shows must not raise.
        const auto timers = f.scene->model().findChildren<QTimer*>().size();
        // Three close-and-show rounds: each must keep the same tray item, leave one tray item in
        // all and not start the monitor again.
        for (int i = 0; i < 3; ++i) {
            f.scene->window().close();
            QVERIFY(!f.scene->window().isVisible());
            f.scene->showWindow();
            QVERIFY(f.scene->window().isVisible());
        }
        QCOMPARE(f.scene->statusItem(), first);
        QCOMPARE(MorvexStatusItem::count(), 1);
        QCOMPARE(monitor->starts(), 1);
        QCOMPARE(f.scene->model().findChildren<QTimer*>().size(), timers);
    }

    // Every way out of the program stops a card write first and ends only
    // once the write has let go of the card.
    void quittingStopsACardWriteFirst_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("app menu") << "app menu";
        QTest::newRow("tray") << "tray";
        QTest::newRow("closing the window without a tray") << "close";
    }
    void quittingStopsACardWriteFirst() {
        QFETCH(QString, road);
        test::FlashBench bench;
        // The bench is readied with 32 << 20 (33,554,432), and the 30 ms write delay keeps the
        // write busy long enough for the quit to arrive during it.
        bench.ready(32 << 20);
        bench.writeDelay = std::chrono::milliseconds(30);
        FlashModel& flash = *bench.model;
        // The model is moved into the app, and the comparison proves that the reference taken
        // before the move still names the same object.
        bench.app->setFlashModel(std::move(bench.model));
        QCOMPARE(&bench.app->flashModel(), &flash);
        RootView window(*bench.app);
        window.show();
        // The tray item gets an empty callback because this test only needs its Quit entry.
        MorvexStatusItem tray(*bench.app, [] {});
        // The spy counts readyToQuit, the signal that lets the program end.
        QSignalSpy ready(bench.app.get(), &AppModel::readyToQuit);

        // The write is confirmed for disk sdx, and the test waits until the step reports writing
        // so that the quit lands during the write.
        flash.writeConfirmed(bench.monitor->describeDisk("sdx")->identity(), false);
        QVERIFY(
            test::waitFor([&] { return flash.step().kind == FlashModel::Step::Kind::writing; }));
        if (road == "app menu")
            window.commands()->quit()->trigger();
        else if (road == "tray")
            tray.quitItem()->trigger();
        else
            window.close();
        // Right after the quit request nothing is ready yet, because the write must stop first.
        QCOMPARE(ready.count(), 0);
        QVERIFY(test::waitFor([&] { return ready.count() == 1; }));
        // The write ends as failed with the cancelled error text, the card is closed and no disk
        // stays blocked.
        QCOMPARE(flash.step(), FlashModel::Step::failed(bench.errorText(FlashError::cancelled())));
        QVERIFY(bench.cardClosed());
        QVERIFY(bench.monitor->blocked().empty());

        // Asking again while the program ends adds nothing.
        window.commands()->quit()->trigger();
        // Waits 50 ms so that a second readyToQuit, if one were sent, would be counted.
        QTest::qWait(50);
        QCOMPARE(ready.count(), 1);
    }

    void quittingWithNothingWrittenIsImmediate() {
        MadeScene f;
        QSignalSpy ready(&f.scene->model(), &AppModel::readyToQuit);
        f.scene->window().commands()->quit()->trigger();
        // With no write running, readyToQuit comes at once, with no wait on the event loop.
        QCOMPARE(ready.count(), 1);
        // stopCardWrite is called here with nothing to stop.
        f.scene->stopCardWrite();
    }

    void theTrayMenuFollowsTheLanguageAndBringsTheWindowBack() {
        MadeScene f;
        f.scene->showWindow();
        MorvexStatusItem& item = *f.scene->statusItem();
        // The menu holds three actions with a separator in the middle.
        QCOMPARE(item.menu()->actions().size(), 3);
        QVERIFY(item.menu()->actions().at(1)->isSeparator());
        QCOMPARE(item.openItem()->text(), QString("Open Morvex"));
        f.scene->model().setLanguage(Language::japanese);
        QVERIFY(test::waitFor(
            [&] { return f.scene->model().settings().language == Language::japanese; }));
        // The menu texts are read after aboutToShow, so the signal is emitted by hand before the
        // Japanese texts are checked.
        emit item.menu()->aboutToShow();
        QCOMPARE(item.openItem()->text(), QString("Morvex を開く"));
        QCOMPARE(item.quitItem()->text(), QString("Morvex を終了"));
        // The window title stays the program name in Japanese too.
        QCOMPARE(f.scene->window().windowTitle(), QString("Morvex"));

        f.scene->window().close();
        // Open from the tray after a close brings back the one window: exactly one RootView is
        // among the top-level widgets.
        item.openItem()->trigger();
        QVERIFY(f.scene->window().isVisible());
        const auto windows = QApplication::topLevelWidgets();
        QCOMPARE(std::count_if(windows.begin(), windows.end(),
                               [](QWidget* w) { return qobject_cast<RootView*>(w) != nullptr; }),
                 1);
    }

    void onlyPackageFilesAreOpened() {
        MadeScene f;
        f.scene->showWindow();
        const auto package = f.writeApp("com.example.opened", "Opened");
        // Only a lower-case .mvx name counts as a package: Upper.MVX and archive.zip hold real
        // package content but are skipped.
        const auto upper = f.folder / "Upper.MVX";
        const auto zip = f.folder / "archive.zip";
        std::filesystem::copy_file(f.writeApp("com.example.upper", "Upper"), upper);
        std::filesystem::copy_file(f.writeApp("com.example.zipped", "Zipped"), zip);
        f.scene->open(
            {QString::fromStdString(upper.string()), QString::fromStdString(zip.string())});
        // Once the model is idle nothing has been installed and the section is still Discover.
        QVERIFY(test::waitIdle(f.scene->model()));
        QVERIFY(f.scene->model().apps().empty());
        QCOMPARE(f.scene->model().section(), Page::discover);

        // A real .mvx file is installed and the section turns to the Library.
        f.scene->open({QString::fromStdString(package.string())});
        QVERIFY(test::waitFor([&] { return !f.scene->model().apps().empty(); }));
        QVERIFY(test::waitIdle(f.scene->model()));
        QCOMPARE(f.scene->model().apps().size(), std::size_t(1));
        QCOMPARE(f.scene->model().apps().front().manifest.id, std::string("com.example.opened"));
        QCOMPARE(f.scene->model().section(), Page::library);
    }
};

QTEST_MAIN(MorvexSceneTests)
#include "MorvexSceneTests.moc"
