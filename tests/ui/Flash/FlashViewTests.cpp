/*
 * Widget tests for the flash page: FlashView, FlashProgress, DiskRow and WriteConfirmationDialog,
 * each built over a FlashBench that supplies an app, a FlashModel and a monitor on which cards
 * appear and vanish. Most tests follow one order: make cards appear, start the model, wait until
 * it has selected a card, build the widget over the same model, then change the step, language or
 * update state and read back what the widget shows. Data-driven tests pair a `_data` slot of rows
 * with a test slot that fetches one row per run.
 */
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Flash/DiskRow.h"
#include "MorvexUI/Flash/FlashProgress.h"
#include "MorvexUI/Flash/FlashView.h"
#include "MorvexUI/Flash/WriteConfirmationDialog.h"
#include "MorvexUI/Update/UpdateModel.h"
#include "tests/ui/support/FlashBench.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

using namespace morvex;
using namespace morvex::test;
using Step = FlashModel::Step;
using Language = ProfileSettings::Language;

// Step and DiskInfo are used as QTest column types and fetched with QFETCH, which needs them
// registered as metatypes.
Q_DECLARE_METATYPE(morvex::FlashModel::Step)
Q_DECLARE_METATYPE(morvex::DiskInfo)

namespace {

// The disk is taken by value, so the caller's copy stays unchanged. Each name becomes a vfat
// volume whose device name is the disk's bsdName plus a 1-based counter; for example, sdx with
// {BOOT, ROMS} yields sdx1 and sdx2.
DiskInfo withVolumes(DiskInfo disk, const std::vector<std::string>& names) {
    int n = 1;
    for (const std::string& name : names)
        disk.volumes.push_back({disk.bsdName + std::to_string(n++), name, "vfat", std::nullopt});
    return disk;
}

} // namespace

class FlashViewTests : public QObject {
    Q_OBJECT

private slots:
    // The rows sit on the 256 GB boundary. 256,000,000,000 bytes needs no typed name, while one
    // byte more needs the name typed exactly, with case and surrounding spaces counted.
    void confirmNeedsTheExactNameOfALargeCard_data() {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("exactly 256 GB, nothing typed") << quint64(256'000'000'000) << "" << true;
        QTest::newRow("one byte more, nothing typed") << quint64(256'000'000'001) << "" << false;
        QTest::newRow("leading space") << quint64(256'000'000'001) << " sdx" << false;
        QTest::newRow("other letter case") << quint64(256'000'000'001) << "SDX" << false;
        QTest::newRow("exact name") << quint64(256'000'000'001) << "sdx" << true;
    }

    // The image is prepared and the view exists before requestWrite, so the view is the one that
    // opens the confirmation dialog returned by confirmation().
    void confirmNeedsTheExactNameOfALargeCard() {
        QFETCH(quint64, size);
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        FlashBench bench;
        bench.monitor->appear(card("sdx", size));
        bench.model->start();
        QVERIFY(waitFor([&] { return bench.model->selection().has_value(); }));
        bench.model->setPrepared(writeImage(bench.fixture.folder / "os.img", "image"));
        FlashView view(*bench.app, *bench.model);
        bench.model->requestWrite(false);
        WriteConfirmationDialog* dialog = view.confirmation();
        QVERIFY(dialog);
        // The comparison is strict, so a card of exactly 256,000,000,000 bytes counts as not large
        // and shows no name field or typing prompt.
        const bool large = size > 256'000'000'000;
        QCOMPARE(dialog->nameField()->isVisibleTo(dialog), large);
        QCOMPARE(dialog->nameField()->placeholderText(), QString("sdx"));
        QCOMPARE(dialog->messageText().contains("Type sdx to confirm."), large);
        // The typed text is expected to reach the model's typedName, so the dialog writes the
        // field back into the model as it changes.
        QTest::keyClicks(dialog->nameField(), typed);
        QCOMPARE(bench.model->typedName(), typed);
        QCOMPARE(dialog->confirmButton()->isEnabled(), enabled);
        QCOMPARE(dialog->heading()->text(), QString("Erase Card sdx?"));
        // Return alone never erases.
        QVERIFY(dialog->cancelButton()->isDefault());
        QVERIFY(!dialog->confirmButton()->isDefault());
        // The destructive red shows only on a button that can be pressed.
        const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
        QCOMPARE(dialog->confirmButton()->palette().color(group, QPalette::ButtonText) ==
                     QColor(0xD7, 0x3A, 0x31),
                 enabled);

        // Cancel closes the question; the dialog goes with it.
        dialog->cancelButton()->click();
        // The model stops confirming as soon as Cancel is clicked, while the dialog's
        // disappearance is polled for with waitFor.
        QVERIFY(!bench.model->confirming());
        QVERIFY(waitFor([&] { return !view.confirmation(); }));
    }

    // Each row gives a title and the opening of the message in one language. The {S} placeholder
    // is filled in the test with the localizer's own size text, because the size format differs by
    // language. Rows with the stock warning expect three paragraphs; the other row expects two.
    void confirmationMessageNamesVolumesAndWarns_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<bool>("keepingData");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("stockWarning");
        QTest::newRow("English erase") << int(Language::english) << false << "Erase Card sdx?"
                                       << "Everything on sdx, {S} (BOOT, ROMS), is erased" << true;
        QTest::newRow("Japanese erase")
            << int(Language::japanese) << false << "Card sdxを消去しますか？"
            << "sdx（{S}）（BOOT, ROMS）のデータ" << true;
        QTest::newRow("Chinese update") << int(Language::chinese) << true << "更新 Card sdx？"
                                        << "更新 sdx（{S}）（BOOT、ROMS），保留" << false;
        QTest::newRow("Traditional Chinese erase")
            << int(Language::traditionalChinese) << false << "清空Card sdx？"
            << "sdx（{S}）（BOOT、ROMS）上的所有資料" << true;
    }

    // The title and message are static functions of the disk, the keepingData flag and the
    // localizer, so no bench or dialog is needed here.
    void confirmationMessageNamesVolumesAndWarns() {
        QFETCH(int, language);
        QFETCH(bool, keepingData);
        QFETCH(QString, title);
        QFETCH(QString, start);
        QFETCH(bool, stockWarning);
        const Localizer l{Language(language)};
        const DiskInfo disk = withVolumes(card("sdx", 300 * gigabytes), {"BOOT", "ROMS"});
        QCOMPARE(WriteConfirmationDialog::title(disk, keepingData, l), title);
        const QString message = WriteConfirmationDialog::message(disk, keepingData, l);
        start.replace("{S}", l.formatBytes(300 * gigabytes));
        QVERIFY2(message.startsWith(start), qPrintable(message));
        // Paragraphs are separated by a blank line; the second paragraph must name the card again.
        const QStringList paragraphs = message.split("\n\n");
        QCOMPARE(paragraphs.size(), stockWarning ? 3 : 2);
        QVERIFY(paragraphs[1].contains("sdx"));
        QVERIFY(!message.contains("macOS"));

        // A card without volumes gets no volume list in brackets, only its name and size: "sdb, 32
        // GB".
        const DiskInfo bare = card("sdb", 32 * gigabytes);
        QVERIFY(WriteConfirmationDialog::message(bare, false, Localizer{Language::english})
                    .startsWith("Everything on sdb, 32 GB, is erased"));
    }

    // Each step maps to a status line, a percent text, an indeterminate flag and an outcome
    // button. Fractions show as whole percents, so 0.254 is expected as 25% and 1.0 as 100%. Steps
    // without a known amount show no percent.
    void panelShowsEachStep_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<bool>("indeterminate");
        QTest::addColumn<QString>("outcome"); // the Done or Stop button, empty when hidden
        QTest::newRow("idle") << Step::idle()
                              << "Checks the image, writes the card, then reads it all back to "
                                 "compare."
                              << "" << false << "";
        QTest::newRow("downloading, amount unknown")
            << Step::preparing(PreparePhase::downloading, std::nullopt) << "Downloading the image"
            << "" << true << "";
        QTest::newRow("unpacking half")
            << Step::preparing(PreparePhase::unpacking, 0.5) << "Unpacking and checking the image"
            << "50%" << false << "";
        QTest::newRow("authorizing")
            << Step::authorizing() << "Waiting for administrator authorization"
            << "" << true << "";
        QTest::newRow("writing") << Step::writing(0.254) << "Writing"
                                 << "25%" << false << "Stop";
        QTest::newRow("verifying") << Step::verifying(1.0) << "Reading back and comparing"
                                   << "100%" << false << "Stop";
        QTest::newRow("done, erased")
            << Step::done("Card sdx", false)
            << "Done: Card sdx is written and verified, and safe to remove. Put it in the R36S and "
               "switch it on."
            << "" << false << "Done";
        QTest::newRow("done, data kept")
            << Step::done("Card sdx", true)
            << "Card sdx is updated, your data was kept, and the card is safe to remove."
            << "" << false << "Done";
        QTest::newRow("failed") << Step::failed("The card was removed") << "The card was removed"
                                << "" << false << "Done";
    }

    // The default locale is pinned to US English so the expected percent and number texts do not
    // depend on the machine's locale.
    void panelShowsEachStep() {
        QFETCH(Step, step);
        QFETCH(QString, text);
        QFETCH(QString, percent);
        QFETCH(bool, indeterminate);
        QFETCH(QString, outcome);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        FlashBench bench;
        bench.monitor->appear(withVolumes(card("sdx", 32 * gigabytes), {"MORVEXBOOT"}));
        bench.model->start();
        QVERIFY(waitFor([&] { return bench.model->selection().has_value(); }));
        FlashProgress panel(*bench.app, *bench.model);
        bench.model->setStep(step);
        QCOMPARE(panel.statusText(), text);
        QCOMPARE(panel.percentText(), percent);
        QCOMPARE(panel.isIndeterminate(), indeterminate);
        QCOMPARE(panel.outcomeButton()->isVisibleTo(&panel), !outcome.isEmpty());
        if (!outcome.isEmpty())
            QCOMPARE(panel.outcomeButton()->text(), outcome);
        // The erase button is checked against the model's busy flag, so the table needs no column
        // for it.
        QCOMPARE(panel.eraseButton()->isEnabled(), !bench.model->isBusy());
        QVERIFY(panel.updateButton()->isVisibleTo(&panel));
    }

    // Once the launcher installs an update it quits for the swap: no write
    // may begin, and the status line says why, in the interface language.
    void writesWaitWhileTheLauncherInstallsAnUpdate_data() {
        // Language is used as a column type directly here, while the other tables pass it as an
        // int.
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("reason");
        QTest::newRow("English") << Language::english
                                 << "Morvex is installing an update and restarts in a moment; "
                                    "write the card once it has restarted.";
        QTest::newRow("Simplified Chinese")
            << Language::chinese
            << "Morvex 正在安装更新，稍后会重新启动；请在重新启动后再写入卡片。";
        QTest::newRow("Japanese")
            << Language::japanese
            << "Morvexはアップデートをインストール中で、まもなく再起動します。"
               "再起動してからカードに書き込んでください。";
        QTest::newRow("Traditional Chinese")
            << Language::traditionalChinese
            << "Morvex 正在安裝更新，稍後會重新啟動；請在重新啟動後再寫入卡片。";
    }

    // waitIdle lets the app apply the language before the card appears. The idle status text is
    // saved so the failed-install case can be compared against it.
    void writesWaitWhileTheLauncherInstallsAnUpdate() {
        QFETCH(Language, language);
        QFETCH(QString, reason);
        FlashBench bench;
        bench.app->setLanguage(language);
        QVERIFY(waitIdle(*bench.app));
        bench.monitor->appear(withVolumes(card("sdx", 32 * gigabytes), {"MORVEXBOOT"}));
        bench.model->start();
        QVERIFY(waitFor([&] { return bench.model->selection().has_value(); }));
        FlashProgress panel(*bench.app, *bench.model);
        const QString idle = panel.statusText();
        QVERIFY(panel.eraseButton()->isEnabled());

        UpdateModel& updates = *bench.app->updateModel();
        LauncherRelease release;
        release.version = "1.4.0";
        // An installing state carrying release 1.4.0 disables both write buttons and replaces the
        // idle status line with the reason.
        updates.setState(UpdateModel::State::with(UpdateModel::State::Kind::installing, release));
        QCOMPARE(panel.statusText(), reason);
        QVERIFY(!panel.eraseButton()->isEnabled());
        QVERIFY(!panel.updateButton()->isEnabled());

        // A failed install gives the card back.
        updates.setState(UpdateModel::State::failed("the copy failed"));
        QCOMPARE(panel.statusText(), idle);
        QVERIFY(panel.eraseButton()->isEnabled());
    }

    // The panel is built before the language changes, so it must re-translate its texts when the
    // language changes. No card appears and the model is not started, so there is no selection.
    void panelSpeaksTheInterfaceLanguage() {
        FlashBench bench;
        FlashProgress panel(*bench.app, *bench.model);
        bench.app->setLanguage(Language::japanese);
        bench.model->setStep(Step::doneNotEjected("Card sdx", {}, true));
        QCOMPARE(
            panel.statusText(),
            QString("Card sdxへの書き込みと検証が完了しましたが、ウィンドウまたはアプリが使用中の"
                    "ため取り出せません。閉じてからカードを取り出してください。"));
        QVERIFY(panel.ejectButton()->isVisibleTo(&panel));
        QCOMPARE(panel.ejectButton()->text(), QString("取り出す"));
        // No card selected: neither write button can be pressed.
        QVERIFY(!panel.eraseButton()->isEnabled());
        QVERIFY(!panel.updateButton()->isVisibleTo(&panel));
    }

    // Rows combine a disk, a language, the expected detail text and whether the large marker
    // shows. For a volume-bearing disk, the detail joins the volume names, then " · ", then the
    // reason. The reason words themselves ("write-protected", "a disk image") stay in English in
    // other languages. Only a usable card above 256 GB shows the marker; one of exactly 256 GB
    // shows neither a marker nor a detail.
    void diskRowShowsWhyItCannotBeWritten_data() {
        QTest::addColumn<DiskInfo>("disk");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("marker");
        DiskInfo locked = withVolumes(card("sdc", 512 * gigabytes), {"BOOT"});
        locked.isWritable = false;
        QTest::newRow("write-protected, English")
            << locked << int(Language::english) << "BOOT · cannot be written: write-protected"
            << false;
        QTest::newRow("write-protected, Japanese")
            << locked << int(Language::japanese) << "BOOT · 書き込み不可：write-protected" << false;
        DiskInfo image = card("loop3", 8 * gigabytes);
        image.isVirtual = true;
        QTest::newRow("disk image without volumes")
            << image << int(Language::traditionalChinese) << "不可寫入：a disk image" << false;
        QTest::newRow("usable large card")
            << withVolumes(card("sdd", 512 * gigabytes), {"BOOT", "ROMS"}) << int(Language::english)
            << "BOOT, ROMS" << true;
        QTest::newRow("usable card of exactly 256 GB")
            << card("sde", 256'000'000'000) << int(Language::english) << "" << false;
    }

    // The DiskRow is built straight from the disk, with no monitor or model start involved.
    void diskRowShowsWhyItCannotBeWritten() {
        QFETCH(DiskInfo, disk);
        QFETCH(int, language);
        QFETCH(QString, detail);
        QFETCH(bool, marker);
        FlashBench bench;
        bench.app->setLanguage(Language(language));
        DiskRow row(*bench.app, *bench.model, disk, false);
        QCOMPARE(row.detailText(), detail);
        QCOMPARE(row.showsLargeMarker(), marker);
        QVERIFY(row.titleText().startsWith("Card " + QString::fromStdString(disk.bsdName) + " · "));
    }

    // Sizes use decimal units: 600,000,000 bytes shows as "600 MB".
    void diskRowShowsItsSizeInDecimalUnits() {
        FlashBench bench;
        DiskRow large(*bench.app, *bench.model, card("sdd", 512 * gigabytes), false);
        QCOMPARE(large.titleText(), QString("Card sdd · 512 GB"));
        DiskRow small(*bench.app, *bench.model, card("sde", 600'000'000), false);
        QCOMPARE(small.titleText(), QString("Card sde · 600 MB"));
    }

    // Three cards appear, and the unusable sdc is expected as the last row. The model starts by
    // selecting sdx. A click on sdc must leave that selection alone.
    void tappingAnUnusableRowKeepsTheSelection() {
        FlashBench bench;
        DiskInfo locked = card("sdc", 8 * gigabytes);
        locked.isWritable = false;
        bench.monitor->appear(locked);
        bench.monitor->appear(card("sdx", 32 * gigabytes));
        bench.monitor->appear(card("sdy", 64 * gigabytes));
        bench.model->start();
        QVERIFY(waitFor([&] { return bench.model->selection().has_value(); }));
        FlashView view(*bench.app, *bench.model);
        QCOMPARE(view.rows().size(), std::size_t(3));
        QCOMPARE(view.rows().back()->disk().bsdName, std::string("sdc"));
        QTest::mouseClick(view.rows().back(), Qt::LeftButton);
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sdx"));

        // A usable row selects its card, except while a write runs.
        bench.model->setStep(FlashModel::Step::authorizing());
        // During the authorizing step, a click on a usable row is ignored; once the step is idle
        // again, the same click selects sdy.
        QTest::mouseClick(view.rows()[1], Qt::LeftButton);
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sdx"));
        bench.model->setStep(FlashModel::Step::idle());
        QTest::mouseClick(view.rows()[1], Qt::LeftButton);
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sdy"));
        // The polling checks that the second row still holds sdy after the reselection, so the row
        // order does not change with the selection.
        QVERIFY(waitFor([&] { return view.rows()[1]->disk().bsdName == "sdy"; }));
    }

    // A card taken out leaves the page at once, not when the rows it had are
    // finally deleted.
    void removedCardLeavesThePageAtOnce() {
        // `shown` walks the widget's DiskRow children rather than view.rows(), so a row still
        // waiting for deletion would be counted if it stayed visible; the test requires such rows
        // to be hidden at once.
        FlashBench bench;
        bench.monitor->appear(card("sdx", 32 * gigabytes));
        bench.monitor->appear(card("sdy", 64 * gigabytes));
        bench.model->start();
        FlashView view(*bench.app, *bench.model);
        QVERIFY(waitFor([&] { return view.rows().size() == 2; }));
        auto shown = [&] {
            std::vector<std::string> names;
            for (DiskRow* row : view.findChildren<DiskRow*>())
                if (row->isVisibleTo(&view))
                    names.push_back(row->disk().bsdName);
            return names;
        };
        bench.monitor->vanish("sdx");
        QVERIFY(waitFor([&] { return view.rows().size() == 1; }));
        QCOMPARE(shown(), std::vector<std::string>{"sdy"});
        bench.monitor->vanish("sdy");
        QVERIFY(waitFor([&] { return view.rows().empty(); }));
        QVERIFY(shown().empty());
    }

    // In a small window the status panel is below the cards: a write that
    // starts scrolls it into view.
    void statusPanelComesIntoViewWhenAWriteStarts() {
        // Six cards, sdb to sdg of 8 to 13 GB, in a 640x320 window push the status box below the
        // visible area.
        FlashBench bench;
        for (int i = 0; i < 6; ++i)
            bench.monitor->appear(card("sd" + std::string(1, char('b' + i)), (8 + i) * gigabytes));
        bench.model->start();
        FlashView view(*bench.app, *bench.model);
        view.resize(640, 320);
        view.show();
        QVERIFY(waitFor([&] { return view.rows().size() == 6; }));
        QCOMPARE(view.verticalScrollBar()->value(), 0);
        auto statusShown = [&] {
            // The box's origin is mapped into viewport coordinates so that intersecting it with
            // the viewport rectangle tells whether any part of it is on screen.
            const QRect box(view.statusBox()->mapTo(view.viewport(), QPoint(0, 0)),
                            view.statusBox()->size());
            return view.viewport()->rect().intersects(box);
        };
        // The short waits let layout and any pending scroll run before visibility or the scroll
        // value is read.
        QTest::qWait(50);
        QVERIFY(!statusShown());
        bench.model->setStep(Step::writing(0.1));
        QVERIFY(waitFor(statusShown));

        // Progress within the step leaves the user's scrolling alone.
        QTest::qWait(50);
        // The scrollbar is reset to the top between two writing steps; a progress change within
        // the same step must not scroll back.
        view.verticalScrollBar()->setValue(0);
        bench.model->setStep(Step::writing(0.2));
        QTest::qWait(50);
        QCOMPARE(view.verticalScrollBar()->value(), 0);
    }

    // Before feedRelease is set, the release check is expected to end with the Try again button
    // shown. After the release is set, clicking Try again shows its tag as the source and hides
    // the button.
    void releaseRowFollowsTheCheck() {
        FlashBench bench;
        FlashView view(*bench.app, *bench.model);
        bool done = false;
        bench.model->checkRelease([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(view.tryAgainButton()->isVisibleTo(&view));
        bench.feedRelease =
            OSImageRelease{"v2.0.0", "http://127.0.0.1/i.img.gz", std::string(64, 'b'), 5};
        view.tryAgainButton()->click();
        QVERIFY(waitFor([&] { return view.sourceLabel()->text() == "v2.0.0"; }));
        QVERIFY(!view.tryAgainButton()->isVisibleTo(&view));

        // A local file that is not the R36S OS is shown with a warning once prepared.
        Dialogs::answerNextFileChoice(
            QString::fromStdString((bench.fixture.folder / "x.img").string()));
        view.fileChoice()->click();
        QVERIFY(waitFor([&] { return !bench.model->source().isLatest(); }));
        QCOMPARE(view.sourceLabel()->text(), QString("x.img"));
        QVERIFY(!view.imageWarning()->isVisibleTo(&view));
        bench.model->setPrepared(writeImage(bench.fixture.folder / "x.img", "not an OS"));
        QVERIFY(view.imageWarning()->isVisibleTo(&view));
    }
};

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(FlashViewTests)
#include "FlashViewTests.moc"
