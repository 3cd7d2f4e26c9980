/*
 * Unit tests for FlashModel run on a FlashBench, which supplies a fake disk monitor, counters of
 * device opens and installs, switches for refusals and faults, a write delay and a fake release
 * feed. Most tests call bench.ready() to get a prepared image and a selected card, then call
 * requestWrite or writeConfirmed. They wait on sequenceEnded or on a step, and finally check the
 * step, the log text, the monitor's recorded calls and the card bytes. The tests cover setters and
 * change signals, disk listing and selection, when a confirmation closes, preparation, blocking
 * writes during a launcher update, shared release checks, each ending of a confirmed write,
 * cancellation and quitting, eject retries, and the progress throttle.
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Flash/ProgressThrottle.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"
#include "tests/support/SignedOSFeed.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/FlashBench.h"

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace morvex;
using namespace morvex::test;
using Step = FlashModel::Step;

// This registers std::function<void(FlashBench&)> as a metatype so confirmedWriteRoads_data can
// use it as a data column holding each row's set-up step.
Q_DECLARE_METATYPE(std::function<void(FlashBench&)>)

class FlashModelTests : public QObject {
    Q_OBJECT

private slots:
    void settersChangeOnlyOnRealChanges() {
        FlashBench bench;
        FlashModel& model = *bench.model;
        // A prepared image for /tmp/a.img with size 1 and a 64-character hash of 'a's, used to see
        // when the model drops it.
        PreparedImage image{"/tmp/a.img", 1, std::string(64, 'a'), false, std::nullopt};

        model.setSource(FlashModel::Source::localFile("/tmp/a.img"));
        model.setPrepared(image);
        // Setting the same local file again keeps the prepared image. A different path at 169, or
        // switching to the latest release at 172, clears it.
        model.setSource(FlashModel::Source::localFile("/tmp/a.img"));
        QVERIFY(model.prepared().has_value());
        model.setSource(FlashModel::Source::localFile("/tmp/b.img"));
        QVERIFY(!model.prepared().has_value());
        model.setPrepared(image);
        model.setSource(FlashModel::Source::latest());
        QVERIFY(!model.prepared().has_value());

        bench.monitor->appear(card("sdx", 32 * gigabytes));
        model.setSelection("sdx");
        // Selecting the already selected disk keeps the open confirmation; only a real change,
        // such as clearing the selection, closes it.
        model.setConfirming(bench.monitor->describeDisk("sdx"));
        model.setSelection("sdx");
        QVERIFY(model.confirming().has_value());
        model.setSelection(std::nullopt);
        QVERIFY(!model.confirming().has_value());

        QSignalSpy steps(&model, &FlashModel::stepChanged);
        // The second setStep passes an equal step, so stepChanged fires just once.
        model.setStep(Step::writing(0.5));
        model.setStep(Step::writing(0.5));
        QCOMPARE(steps.count(), 1);

        // Failed, both done forms and idle must all read as neither busy nor writing, so the UI
        // unlocks after any ending.
        for (Step step : {Step::failed("x"), Step::done("c", false),
                          Step::doneNotEjected("c", {}, true), Step::idle()}) {
            model.setStep(step);
            QVERIFY(!model.isBusy());
            QVERIFY(!model.isWriting());
        }
    }

    void disksAreListedUsableFirstAndSelectedOnce() {
        FlashBench bench;
        FlashModel& model = *bench.model;
        // A non-removable internal disk and a read-only card. Neither is usable, so neither should
        // be selected.
        DiskInfo internal = card("nvme0n1", 500 * gigabytes);
        internal.isRemovable = false;
        internal.isInternal = true;
        DiskInfo locked = card("sdc", 8 * gigabytes);
        locked.isWritable = false;
        bench.monitor->appear(internal);
        bench.monitor->appear(locked);
        model.start();
        // Calling start twice must start the monitor only once.
        model.start();
        QCOMPARE(bench.monitor->starts(), 1);
        QVERIFY(waitFor([&] { return model.disks().size() == 2; }));
        QVERIFY(!model.selection());

        bench.monitor->appear(card("sdb", 32 * gigabytes));
        bench.monitor->appear(card("sdd", 16 * gigabytes));
        QVERIFY(waitFor([&] { return model.disks().size() == 4; }));
        // sdb ends up selected even though sdd appears with it and is listed ahead of it.
        QCOMPARE(model.selection(), std::optional<std::string>("sdb"));
        std::vector<std::string> names;
        for (const DiskInfo& disk : model.listedDisks())
            names.push_back(disk.bsdName);
        // The listing puts usable cards first, sdd (16 GB) before sdb (32 GB), then the read-only
        // sdc. The internal nvme0n1 is not listed at all, although disks() holds all four.
        QCOMPARE(names, (std::vector<std::string>{"sdd", "sdb", "sdc"}));

        // The selected card vanishes while nothing is written: the next list
        // selects the first usable card again.
        bench.monitor->vanish("sdb");
        QVERIFY(waitFor([&] { return model.selection() == std::optional<std::string>("sdd"); }));

        // During a write the selection stays with the lost card.
        model.setStep(Step::writing(0.1));
        bench.monitor->vanish("sdd");
        QVERIFY(waitFor([&] { return model.disks().size() == 2; }));
        QCOMPARE(model.selection(), std::optional<std::string>("sdd"));
    }

    // Loop devices that the system attaches for itself are no cards: they
    // show, and can be written, only where disk images are allowed.
    void diskImagesAreListedOnlyWhenAllowed_data() {
        QTest::addColumn<QByteArray>("setting"); // null: not set
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("not set") << QByteArray() << QStringList{"sdb"};
        QTest::newRow("0") << QByteArray("0") << QStringList{"sdb"};
        QTest::newRow("1") << QByteArray("1") << QStringList{"loop7", "sdb"};
    }

    void diskImagesAreListedOnlyWhenAllowed() {
        QFETCH(QByteArray, setting);
        QFETCH(QStringList, listed);
        // The setting is changed only around FlashBench's construction and restored right after,
        // before start(). The listing therefore follows the value the model saw when it was built,
        // and other tests keep the outer environment.
        const QByteArray before = qgetenv("MORVEX_ALLOW_DISK_IMAGES");
        if (setting.isNull())
            qunsetenv("MORVEX_ALLOW_DISK_IMAGES");
        else
            qputenv("MORVEX_ALLOW_DISK_IMAGES", setting);
        FlashBench bench;
        if (before.isNull())
            qunsetenv("MORVEX_ALLOW_DISK_IMAGES");
        else
            qputenv("MORVEX_ALLOW_DISK_IMAGES", before);

        DiskInfo image = card("loop7", 8 * gigabytes);
        // These fields mark loop7 as a system-attached disk image rather than a card.
        image.isVirtual = true;
        image.protocolName = "Virtual Interface";
        image.model = "Disk Image";
        bench.monitor->appear(image);
        bench.monitor->appear(card("sdb", 32 * gigabytes));
        bench.model->start();
        QVERIFY(waitFor([&] { return bench.model->disks().size() == 2; }));
        QStringList names;
        for (const DiskInfo& disk : bench.model->listedDisks())
            names << QString::fromStdString(disk.bsdName);
        QCOMPARE(names, listed);
        // The selection is the first listed disk: loop7 when images are allowed, sdb otherwise.
        QCOMPARE(bench.model->selection(), std::optional(listed.front().toStdString()));
    }

    void confirmationClosesWhenItsCardIsReplaced() {
        FlashBench bench;
        bench.ready();
        FlashModel& model = *bench.model;
        // After bench.ready() the image is prepared and sdx is selected, so the request opens a
        // confirmation at once, with no preparation.
        model.requestWrite(false);
        QVERIFY(model.confirming().has_value());

        DiskInfo mounted = card("sdx", 32 * gigabytes);
        // A volume appearing on the same card, as when it mounts, leaves the confirmation open.
        mounted.volumes.push_back({"sdx1", "BOOT", "vfat", "/media/BOOT"});
        bench.monitor->appear(mounted);
        QVERIFY(waitFor([&] { return model.disks().front().volumes.size() == 1; }));
        QVERIFY(model.confirming().has_value());

        // The same name described with a different third value to card() counts as a different
        // card, so the confirmation closes.
        bench.monitor->appear(card("sdx", 32 * gigabytes, 2));
        QVERIFY(waitFor([&] { return !model.confirming(); }));
    }

    void requestWriteRefusesUpdateWithoutBootVolume() {
        FlashBench bench;
        bench.ready();
        // An update that keeps data needs a boot volume, and the bench card has none. The request
        // is refused outright: no confirmation, and the step stays idle.
        bench.model->requestWrite(true);
        QVERIFY(!bench.model->confirming());
        QCOMPARE(bench.model->step(), Step::idle());
    }

    void requestWritePreparesLocalFileThenConfirms() {
        FlashBench bench;
        bench.monitor->appear(card("sdx", 32 * gigabytes));
        bench.model->start();
        QVERIFY(waitFor([&] { return bench.model->selection().has_value(); }));
        PreparedImage image = writeImage(bench.fixture.folder / "os.img", noiseBytes(1 << 20, 3));
        bench.model->setSource(FlashModel::Source::localFile(image.url));

        bool done = false;
        // The second request arrives while the first is still preparing. The test then expects one
        // prepared image matching the file and a confirmation for sdx.
        bench.model->requestWrite(false, [&] { done = true; });
        QVERIFY(bench.model->isBusy());
        bench.model->requestWrite(false);
        QVERIFY(waitFor([&] { return done; }));
        QCOMPARE(bench.model->prepared()->sha256, image.sha256);
        QCOMPARE(bench.model->step(), Step::idle());
        QCOMPARE(bench.model->confirming()->bsdName, std::string("sdx"));
        QVERIFY(bench.logText().contains("Flash: preparing a local image."));
    }

    void requestWriteFailsWhenTheCardChangesDuringPreparation() {
        FlashBench bench;
        bench.monitor->appear(card("sdx", 32 * gigabytes));
        bench.model->start();
        QVERIFY(waitFor([&] { return bench.model->selection().has_value(); }));
        PreparedImage image = writeImage(bench.fixture.folder / "os.img", noiseBytes(1 << 20, 3));
        bench.model->setSource(FlashModel::Source::localFile(image.url));
        bool done = false;
        bench.model->requestWrite(false, [&] { done = true; });
        // The card is replaced while its image is still being prepared. The request must end in a
        // cardChanged failure with no confirmation left open.
        bench.monitor->appear(card("sdx", 32 * gigabytes, 9));
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(!bench.model->confirming());
        QCOMPARE(bench.model->step(), Step::failed(bench.errorText(FlashError::cardChanged())));
        QVERIFY(bench.logText().contains("Flash: card changed before confirmation."));
    }

    // From the start of a launcher update's install until the launcher
    // quits for it, no write begins: a request is refused, and a
    // confirmation that was already open (or whose image was still being
    // checked) is answered with a notice, never with a write cut off by the quit.
    void noWriteBeginsWhileTheLauncherInstallsAnUpdate_data() {
        QTest::addColumn<bool>("duringTheImageCheck");
        QTest::newRow("confirmed while installing") << false;
        QTest::newRow("install began during the image check") << true;
    }

    void noWriteBeginsWhileTheLauncherInstallsAnUpdate() {
        QFETCH(bool, duringTheImageCheck);
        FlashBench bench;
        bench.ready();
        FlashModel& model = *bench.model;
        UpdateModel& updates = *bench.app->updateModel();
        LauncherRelease release;
        release.version = "1.4.0";
        const auto installing =
            UpdateModel::State::with(UpdateModel::State::Kind::installing, release);
        model.requestWrite(false);
        QVERIFY(model.confirming().has_value());

        QSignalSpy ended(&model, &FlashModel::sequenceEnded);
        // The two rows differ only in order: the install starts either just after the
        // confirmation, while the image is re-checked, or just before it.
        if (duringTheImageCheck) {
            model.writeConfirmed(model.confirming()->identity(), false);
            updates.setState(installing);
        } else {
            updates.setState(installing);
            model.writeConfirmed(model.confirming()->identity(), false);
        }
        QVERIFY(waitFor([&] { return bench.app->notice().has_value(); }));
        QCOMPARE(bench.app->notice()->title, QString("The card was not written"));
        QVERIFY(bench.app->notice()->message.startsWith("Morvex is installing an update"));
        QVERIFY(!model.confirming());
        QCOMPARE(model.step(), Step::idle());
        // sequenceEnded fires only where a write sequence had begun its image check. That is once
        // in the during-check row and never when confirming while already installing.
        QCOMPARE(ended.count(), duringTheImageCheck ? 1 : 0);
        // No device was opened, no disk is left blocked and nothing was installed, so the card was
        // never touched.
        QCOMPARE(bench.opens.load(), 0);
        QVERIFY(bench.monitor->blocked().empty());
        QCOMPARE(bench.installs, 0);

        // A fresh request while the install continues is refused without opening a confirmation.
        model.requestWrite(false);
        QVERIFY(!model.confirming());
        QCOMPARE(model.step(), Step::idle());
    }

    void releaseCheckIsSharedAndKeepsTheLastRelease() {
        FlashBench bench;
        FlashModel& model = *bench.model;
        bench.feedRelease =
            OSImageRelease{"v1.2.3", "http://127.0.0.1/x.img.gz", std::string(64, 'a'), 10};
        int finished = 0;
        // Two checks started before the first answer share one feed request, and both callbacks
        // still run.
        model.checkRelease([&] { ++finished; });
        model.checkRelease([&] { ++finished; });
        QVERIFY(model.isCheckingRelease());
        QVERIFY(waitFor([&] { return finished == 2; }));
        QCOMPARE(bench.releaseRequests.load(), 1);
        QVERIFY(!model.isCheckingRelease());
        QCOMPARE(model.release()->tag, std::string("v1.2.3"));

        bench.app->setLanguage(ProfileSettings::Language::japanese);
        // With no release from the feed, the check fails. The last known release stays, and the
        // error text follows the current language, Japanese here.
        bench.feedRelease.reset();
        model.checkRelease([&] { ++finished; });
        QVERIFY(waitFor([&] { return finished == 3; }));
        QCOMPARE(model.release()->tag, std::string("v1.2.3"));
        const QString japanese =
            bench.app->errorText(std::make_exception_ptr(FlashError::release("the feed is down")));
        QCOMPARE(model.releaseError(), std::optional<QString>(japanese));
        QVERIFY(bench.logText().contains("Could not check for Morvex OS updates: "));
    }

    // The check over a signed feed that this test serves on 127.0.0.1: what
    // the page shows after a good answer, a forged one and a broken site.
    void releaseCheckReadsTheSignedFeed() {
        FlashBench bench;
        FlashModel& model = *bench.model;
        SignedOSFeed feed(bench.fixture.folder.path());
        // The bench's feed is replaced by a signed feed served locally, so the real manifest
        // checks run.
        bench.feed = [&](std::stop_token stop) { return feed.latest(stop); };
        const std::string latestPath = SignedOSFeed::latestPath;

        // Callers in one turn share one round of requests.
        const OSImageRelease published = feed.publish("v1.4.0");
        int finished = 0;
        model.checkRelease([&] { ++finished; });
        model.checkRelease([&] { ++finished; });
        QVERIFY(waitFor([&] { return finished == 2; }));
        QCOMPARE(feed.store.requests(latestPath).size(), std::size_t(1));
        QCOMPARE(model.release(), std::optional(published));
        QVERIFY(!model.releaseError());

        // A manifest signed by another key is refused; the known release stays.
        bench.app->setLanguage(ProfileSettings::Language::japanese);
        // The manifest is signed with the feed's other key, which is not the release key.
        feed.publish("v1.4.0", feed.other);
        model.checkRelease([&] { ++finished; });
        QVERIFY(waitFor([&] { return finished == 3; }));
        QCOMPARE(model.release(), std::optional(published));
        QCOMPARE(model.releaseError(),
                 std::optional(bench.errorText(FlashError::release(
                     "the release manifest is not signed by Morvex (The signature is not from "
                     "the Morvex release key)"))));
        // The shown error is localized, so it lacks the English prefix, while the log line checked
        // next stays in English.
        QVERIFY(!model.releaseError()->startsWith("Cannot use")); // in Japanese
        QVERIFY(bench.logText().contains("Could not check for Morvex OS updates: Cannot use the "
                                         "Morvex OS release: the release manifest is not signed"));

        // A site that answers with an error, then a good answer again.
        feed.store.addFault(latestPath, TestStore::Fault::fail(503, "{}"));
        model.checkRelease([&] { ++finished; });
        QVERIFY(waitFor([&] { return finished == 4; }));
        QCOMPARE(model.release(), std::optional(published));
        QVERIFY(bench.logText().contains("Could not check for Morvex OS updates: Cannot use the "
                                         "Morvex OS release: the latest release cannot be found"));
        // Republishing with the right key makes the next check succeed and clear the earlier
        // error.
        feed.publish("v1.4.0");
        model.checkRelease([&] { ++finished; });
        QVERIFY(waitFor([&] { return finished == 5; }));
        QVERIFY(!model.releaseError());
        QVERIFY(!model.isCheckingRelease());
    }

    void confirmedWriteRoads_data() {
        QTest::addColumn<std::function<void(FlashBench&)>>("setUp");
        // The expected final Step::Kind is carried as an int, the expected log line is empty for
        // success, and opened says whether a device open was attempted.
        QTest::addColumn<int>("final"); // Step::Kind
        QTest::addColumn<QString>("errorLine");
        QTest::addColumn<bool>("opened");

        const QString interrupted = "Flash: write or verification interrupted: ";
        QTest::newRow("written, verified and ejected")
            << std::function<void(FlashBench&)>([](FlashBench&) {}) << int(Step::Kind::done)
            << QString() << true;
        // The card is swapped after confirmation, so the write fails before any device is opened.
        QTest::newRow("card swapped after confirmation")
            << std::function<void(FlashBench&)>(
                   [](FlashBench& b) { b.monitor->appear(card("sdx", 32 * gigabytes, 5)); })
            << int(Step::Kind::failed) << interrupted << false;
        // Adding sdx to the system disk names makes it protected, so the write fails without an
        // open.
        QTest::newRow("card now protected")
            << std::function<void(FlashBench&)>([](FlashBench& b) { b.systemNames = {"sdx"}; })
            << int(Step::Kind::failed) << interrupted << false;
        QTest::newRow("unmount refused") << std::function<void(FlashBench&)>([](FlashBench& b) {
            b.monitor->failNext("unmount", cardInUse("a window is still open"));
        }) << int(Step::Kind::failed) << interrupted
                                         << false;
        // In this row and the next, the device open is attempted, but it is refused or yields
        // another device, so the write still fails.
        QTest::newRow("authorization refused")
            << std::function<void(FlashBench&)>([](FlashBench& b) { b.refuseOpen = true; })
            << int(Step::Kind::failed) << interrupted << true;
        QTest::newRow("opened device is another one")
            << std::function<void(FlashBench&)>([](FlashBench& b) { b.sameDevice = false; })
            << int(Step::Kind::failed) << interrupted << true;
        QTest::newRow("write failure") << std::function<void(FlashBench&)>([](FlashBench& b) {
            // A rule that makes writes fail with ioError; the verify row below uses a read rule
            // that corrupts data instead.
            b.faults.rules.push_back({FaultyIO::Op::write, 0, FaultyIO::Fault::ioError, 0, 100});
        }) << int(Step::Kind::failed) << interrupted
                                       << true;
        QTest::newRow("verify failure") << std::function<void(FlashBench&)>([](FlashBench& b) {
            b.faults.rules.push_back({FaultyIO::Op::read, 0, FaultyIO::Fault::corrupt, 0, 100});
        }) << int(Step::Kind::failed) << interrupted
                                        << true;
        // An eject refusal after a verified write ends in doneNotEjected rather than failed.
        QTest::newRow("eject refused") << std::function<void(FlashBench&)>([](FlashBench& b) {
            b.monitor->failNext("eject", cardInUse("the card is busy"));
        }) << int(Step::Kind::doneNotEjected)
                                       << QString("Flash: card was verified but could not eject: ")
                                       << true;
    }

    void confirmedWriteRoads() {
        QFETCH(std::function<void(FlashBench&)>, setUp);
        QFETCH(int, final);
        QFETCH(QString, errorLine);
        QFETCH(bool, opened);

        FlashBench bench;
        PreparedImage image = bench.ready();
        setUp(bench);
        QSignalSpy ended(bench.model.get(), &FlashModel::sequenceEnded);
        // The identity is built from the same card() description bench.ready() gave sdx, so it
        // matches unless a row's set-up replaced the card.
        bench.model->writeConfirmed(card("sdx", 32 * gigabytes).identity(), false);
        QVERIFY(waitFor([&] { return ended.count() == 1; }));

        const Step& step = bench.model->step();
        QCOMPARE(int(step.kind), final);
        // Every row must end with the card closed, no disk still blocked, exactly one install run
        // after the end, and no writer left.
        QCOMPARE(bench.opens.load() > 0, opened);
        QVERIFY(bench.cardClosed());
        QVERIFY(bench.monitor->blocked().empty());
        QCOMPARE(bench.installs, 1);
        QVERIFY(bench.installsAfterEnd);
        QVERIFY(!bench.model->writer());
        const QString log = bench.logText();
        QVERIFY(log.contains("Flash: confirmed sdx, image size " + QString::number(image.size) +
                             " bytes, keep data: false."));
        const std::vector<std::string> calls = bench.monitor->calls();
        // The monitor's recorded calls are bracketed: blocking sdx comes first and unblocking it
        // comes last, whatever the ending.
        QCOMPARE(calls.front(), std::string("block sdx"));
        QCOMPARE(calls.back(), std::string("unblock sdx"));
        if (errorLine.isEmpty()) {
            QCOMPARE(step, Step::done("Card sdx", false));
            QVERIFY(log.contains("Flash: writing sdx."));
            QVERIFY(log.contains("Flash: reading back the card."));
            QVERIFY(log.contains("Flash: card written and verified."));
            // On success, the card's first image.size bytes equal the bench's image content (noise
            // seed 7).
            QCOMPARE(bench.cardBytes(image.size), noiseBytes(image.size, 7));
            QVERIFY(std::find(calls.begin(), calls.end(), "eject sdx") != calls.end());
        } else {
            QVERIFY2(log.contains(errorLine), qPrintable(log));
        }
        if (final == int(Step::Kind::doneNotEjected)) {
            QCOMPARE(step, Step::doneNotEjected("Card sdx", card("sdx", 32 * gigabytes).identity(),
                                                false));
            // From doneNotEjected, ejecting again succeeds this time and turns the step into done.
            bool done = false;
            bench.model->ejectAgain([&] { done = true; });
            QVERIFY(waitFor([&] { return done; }));
            QCOMPARE(bench.model->step(), Step::done("Card sdx", false));
        }
    }

    void failureTextsNameTheReason() {
        FlashBench bench;
        bench.ready();
        bench.app->setLanguage(ProfileSettings::Language::japanese);
        // sdx is marked as a system disk. The failure text is in Japanese, with the reason inside
        // it left in English.
        bench.systemNames = {"sdx"};
        QVERIFY(bench.runWrite());
        QCOMPARE(
            bench.model->step(),
            Step::failed(bench.errorText(FlashError::disk(
                "このディスクには書き込めません：the system disk or the disk Morvex runs from"))));
    }

    void changedImageIsNeverWritten() {
        FlashBench bench;
        PreparedImage image = bench.ready();
        // The image file is overwritten with different noise of the same size after preparing. The
        // write must stop before touching the monitor or any device, and it must drop the prepared
        // image.
        writeFile(image.url, noiseBytes(image.size, 8));
        QVERIFY(bench.runWrite());
        QCOMPARE(bench.model->step().message,
                 QString("The image file changed since it was checked; nothing was written. Write "
                         "again to check it anew."));
        QVERIFY(!bench.model->prepared());
        QVERIFY(bench.monitor->calls().empty());
        QCOMPARE(bench.installs, 0);
        QCOMPARE(bench.opens.load(), 0);
        QVERIFY(
            bench.logText().contains("Flash: the prepared image changed. Nothing was written."));
    }

    void secondConfirmationWhileWritingIsIgnored() {
        FlashBench bench;
        bench.ready(16 << 20);
        // The 16 MiB image and a delay per write keep the write running long enough for the second
        // confirmation to arrive during it.
        bench.writeDelay = std::chrono::milliseconds(20);
        QSignalSpy ended(bench.model.get(), &FlashModel::sequenceEnded);
        const DiskIdentity identity = bench.monitor->describeDisk("sdx")->identity();
        bench.model->writeConfirmed(identity, false);
        QVERIFY(waitFor([&] { return bench.model->step().kind == Step::Kind::writing; }));
        bench.model->writeConfirmed(identity, false);
        QVERIFY(waitFor([&] { return ended.count() == 1; }));
        // The repeated confirmation did not start a second write: one open, one install.
        QCOMPARE(bench.opens.load(), 1);
        QCOMPARE(bench.installs, 1);

        // Nothing prepared: the confirmation only closes.
        bench.model->setPrepared(std::nullopt);
        bench.model->writeConfirmed(identity, false);
        QCOMPARE(bench.model->step().kind, Step::Kind::done);
        QCOMPARE(bench.installs, 1);
    }

    void stopEndsInCancelledFailure() {
        FlashBench bench;
        bench.ready(32 << 20);
        bench.writeDelay = std::chrono::milliseconds(30);
        bench.model->cancelWrite(); // no writer yet: nothing happens
        QSignalSpy ended(bench.model.get(), &FlashModel::sequenceEnded);
        bench.model->writeConfirmed(bench.monitor->describeDisk("sdx")->identity(), false);
        QVERIFY(waitFor([&] { return bench.model->step().kind == Step::Kind::writing; }));
        // Dismiss does not interrupt a running write; only cancelWrite does.
        bench.model->dismiss();
        QCOMPARE(bench.model->step().kind, Step::Kind::writing);
        bench.model->cancelWrite();
        QVERIFY(waitFor([&] { return ended.count() == 1; }));
        // Cancelling ends in the cancelled failure. The card is closed and no block is left
        // behind.
        QCOMPARE(bench.model->step(), Step::failed(bench.errorText(FlashError::cancelled())));
        QVERIFY(bench.cardClosed());
        QVERIFY(bench.monitor->blocked().empty());
        bench.model->dismiss();
        QCOMPARE(bench.model->step(), Step::idle());
        // Dismissing the failure returns to idle but keeps the prepared image for another try.
        QVERIFY(bench.model->prepared().has_value());
    }

    // Quitting waits for the write's own failure ending, whatever stage the
    // write is in when the user quits.
    void quittingStopsTheWriteAndWaitsForItsEnd_data() {
        QTest::addColumn<int>("stage");
        // The preparing stage after confirmation is the re-check of the image before writing.
        QTest::newRow("while re-checking the image") << int(Step::Kind::preparing);
        QTest::newRow("while writing") << int(Step::Kind::writing);
    }

    void quittingStopsTheWriteAndWaitsForItsEnd() {
        QFETCH(int, stage);
        FlashBench bench;
        bench.ready(32 << 20);
        bench.writeDelay = std::chrono::milliseconds(30);
        bench.model->writeConfirmed(bench.monitor->describeDisk("sdx")->identity(), false);
        QVERIFY(waitFor([&] { return int(bench.model->step().kind) == stage; }));
        bool quit = false;
        bool stateAtQuit = false;
        // The callback records the state at the moment it runs, to show that the write had fully
        // ended and cleaned up first.
        bench.model->stopWriteThen([&] {
            quit = true;
            stateAtQuit =
                bench.model->step() == Step::failed(bench.errorText(FlashError::cancelled())) &&
                bench.cardClosed() && bench.monitor->blocked().empty() &&
                bench.logText().contains("Flash: write or verification interrupted");
        });
        // While a write runs, stopWriteThen does not call back at once.
        QVERIFY(!quit);
        QVERIFY(waitFor([&] { return quit; }));
        QVERIFY(stateAtQuit);
        // The card must not hold the whole image: a stop while preparing leaves even the first 1
        // MiB different, and a stop while writing leaves the full 32 MiB different.
        QVERIFY(bench.cardBytes(1 << 20) != noiseBytes(1 << 20, 7) ||
                bench.cardBytes(32 << 20) != noiseBytes(32 << 20, 7));

        bool idleQuit = false;
        // With no write running, the callback runs immediately.
        bench.model->stopWriteThen([&] { idleQuit = true; });
        QVERIFY(idleQuit);
    }

    // An eject that ends after the user pressed Done leaves Done's step alone.
    void ejectAgainKeepsANewerStep() {
        FlashBench bench;
        bench.ready();
        bench.monitor->failNext("eject", cardInUse("busy"));
        QVERIFY(bench.runWrite());
        QCOMPARE(bench.model->step().kind, Step::Kind::doneNotEjected);
        bool done = false;
        bench.model->ejectAgain([&] { done = true; });
        // Dismiss lands before the eject finishes, and the late eject result must not overwrite
        // the newer idle step.
        bench.model->dismiss();
        QVERIFY(waitFor([&] { return done; }));
        QCOMPARE(bench.model->step(), Step::idle());

        // Refused again: stays, and nothing is logged.
        bench.monitor->failNext("eject", cardInUse("busy"));
        QVERIFY(bench.runWrite());
        // The log size is taken so the second refused eject can be shown to add nothing to it.
        const qsizetype logged = bench.logText().size();
        bench.monitor->failNext("eject", cardInUse("busy"));
        done = false;
        bench.model->ejectAgain([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QCOMPARE(bench.model->step().kind, Step::Kind::doneNotEjected);
        QCOMPARE(bench.logText().size(), logged);

        // The card was pulled out: done without ejecting.
        bench.monitor->vanish("sdx");
        // Once the card has vanished, ejectAgain finishes at once with done and no eject; the step
        // is checked without waiting.
        bench.model->ejectAgain();
        QCOMPARE(bench.model->step(), Step::done("Card sdx", false));
    }

    void throttlePassesOnlyVisibleChanges_data() {
        QTest::addColumn<QList<double>>("offers");
        QTest::addColumn<QList<double>>("passed");
        // The first offer at 0.0 passes; 0.001 is too small a change to show.
        QTest::newRow("first at zero") << QList<double>{0.0, 0.001} << QList<double>{0.0};
        // 0.502 and 0.504 are held back as too close to 0.5, while 0.51 passes.
        QTest::newRow("half a percent")
            << QList<double>{0.5, 0.502, 0.504, 0.51} << QList<double>{0.5, 0.51};
        // Reaching 1.0 always passes, even just 0.001 after the last value.
        QTest::newRow("the end always") << QList<double>{0.999, 1.0} << QList<double>{0.999, 1.0};
    }

    void throttlePassesOnlyVisibleChanges() {
        QFETCH(QList<double>, offers);
        QFETCH(QList<double>, passed);
        QList<double> sent;
        ProgressThrottle throttle([&](WritePhase, double f) { sent.append(f); });
        for (double f : offers)
            throttle.offer(WritePhase::writing, f);
        QCOMPARE(sent, passed);
        // A change of phase passes even at fraction 0.0.
        throttle.offer(WritePhase::verifying, 0.0);
        QCOMPARE(sent.size(), passed.size() + 1);
        // With a total of zero, fraction returns 0.0 rather than dividing by zero.
        QCOMPARE(ProgressThrottle::fraction(5, 0), 0.0);
    }

    void lateProgressChangesNothing() {
        FlashBench bench;
        // After the write has ended, or before it starts, late progress must leave each of these
        // steps exactly as it was.
        for (Step step : {Step::done("c", true), Step::failed("x"), Step::idle(),
                          Step::preparing(PreparePhase::verifying, std::nullopt)}) {
            bench.model->setStep(step);
            bench.model->applyWriteProgress(WritePhase::verifying, 0.4);
            QCOMPARE(bench.model->step(), step);
        }
    }
};

QTEST_MAIN(FlashModelTests)
#include "FlashModelTests.moc"
