/*
 * Qt Test suite for the update row of the settings page, checked against the update model that
 * drives it. Each test builds an UpdateBench, may set the interface language and wait for the app
 * to settle, then creates an UpdateSettings row over the bench's app. It then drives the model by
 * setting a state directly, by publishing a release and checking, or by clicking the row's button,
 * and reads back the row's labels, button and progress bar. main sets the time locale to German
 * before QApplication exists, so the checked-time test can tell the user's formats apart from the
 * interface language.
 */
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Settings/SettingsView.h"
#include "MorvexUI/Update/UpdateModel.h"
#include "MorvexUI/Update/UpdateSettings.h"
#include "tests/ui/support/UpdateBench.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace morvex;
using namespace morvex::test;
using State = UpdateModel::State;
using Kind = UpdateModel::State::Kind;
using Language = ProfileSettings::Language;

// Lets State be stored by value in QTest data columns, which addColumn<State> and QFETCH need.
Q_DECLARE_METATYPE(UpdateModel::State)

namespace {

// The helper waits for the app to go idle so that text built afterwards uses the new language. A
// QVERIFY failure here returns only from this helper: the failure is recorded, but the calling
// test goes on.
void setLanguage(AppModel& app, Language language) {
    app.setLanguage(language);
    QVERIFY(waitIdle(app));
}

} // namespace

class UpdateSettingsTests : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a model state, the interface language, the expected status line, the button
    // text and whether the button is enabled. Busy states (checking, downloading, waiting,
    // installing) disable the button. A failed state shows the model's message unchanged, even
    // under Japanese.
    void eachStateHasItsLine_data() {
        QTest::addColumn<State>("state");
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled");
        const LauncherRelease release = UpdateBench::release("1.4.0");
        // Idle shows the same status line as checking, but its button stays enabled.
        const auto idle = State::of(Kind::idle);
        QTest::newRow("idle") << idle << Language::english << "Checking for updates…"
                              << "Check Now" << true;
        QTest::newRow("checking") << State::of(Kind::checking) << Language::english
                                  << "Checking for updates…"
                                  << "Check Now" << false;
        QTest::newRow("up to date")
            << State::of(Kind::upToDate) << Language::english << "Morvex 1.0.0 is up to date"
            << "Check Now" << true;
        QTest::newRow("up to date, ja")
            << State::of(Kind::upToDate) << Language::japanese << "Morvex 1.0.0は最新です"
            << "今すぐ確認" << true;
        QTest::newRow("no release") << State::of(Kind::noRelease) << Language::english
                                    << "Morvex 1.0.0; no newer version is published"
                                    << "Check Now" << true;
        QTest::newRow("available") << State::with(Kind::available, release) << Language::english
                                   << "Morvex 1.4.0 is available"
                                   << "Install…" << true;
        QTest::newRow("available, zh-Hant") << State::with(Kind::available, release)
                                            << Language::traditionalChinese << "Morvex 1.4.0 已推出"
                                            << "安裝…" << true;
        // The 0.37 fraction is checked again against the progress bar in eachStateHasItsLine.
        QTest::newRow("downloading")
            << State::downloading(release, 0.37) << Language::english << "Downloading 1.4.0…"
            << "Check Now" << false;
        QTest::newRow("downloading, ja")
            << State::downloading(release, 0.37) << Language::japanese << "1.4.0をダウンロード中…"
            << "今すぐ確認" << false;
        QTest::newRow("waiting for the card") << State::with(Kind::waitingForFlash, release)
                                              << Language::chinese << "1.4.0 将在写卡完成后安装"
                                              << "立即检查" << false;
        QTest::newRow("waiting for games")
            << State::with(Kind::waitingForApps, release) << Language::japanese
            << "起動中のゲームを終了すると1.4.0をインストールします"
            << "今すぐ確認" << false;
        QTest::newRow("installing") << State::with(Kind::installing, release)
                                    << Language::traditionalChinese << "正在安裝 1.4.0…"
                                    << "立即檢查" << false;
        QTest::newRow("failed") << State::failed("The update key cannot be read")
                                << Language::japanese << "The update key cannot be read"
                                << "今すぐ確認" << true;
    }

    void eachStateHasItsLine() {
        QFETCH(State, state);
        QFETCH(Language, language);
        QFETCH(QString, status);
        QFETCH(QString, button);
        QFETCH(bool, enabled);
        UpdateBench bench;
        // The language is set before the row is built, but the state is set after it, so the row
        // must follow model changes rather than read the state once.
        setLanguage(*bench.app, language);
        UpdateSettings row(*bench.app);
        bench.model->setState(state);

        QCOMPARE(row.statusLabel()->text(), status);
        // Only the available state is shown in bold.
        QCOMPARE(row.statusLabel()->font().bold(), state.kind == Kind::available);
        QCOMPARE(row.button()->text(), button);
        QCOMPARE(row.button()->isEnabled(), enabled);
        QCOMPARE(row.progressBar()->isVisibleTo(&row), state.kind == Kind::downloading);
        // QCOMPARE on doubles is fuzzy, so a bar at 37 of a maximum of 100 matches 0.37.
        if (state.kind == Kind::downloading)
            QCOMPARE(double(row.progressBar()->value()) / row.progressBar()->maximum(), 0.37);
        // Never checked: one line only.
        QVERIFY(!row.checkedLabel()->isVisibleTo(&row));
        // The status text takes this exact colour in the failed state and in no other.
        const QColor text = row.statusLabel()->palette().color(QPalette::WindowText);
        QCOMPARE(text == QColor(0xd7, 0x2c, 0x20), state.kind == Kind::failed);
    }

    void checkNowChecksAndInstallOpensThePrompt() {
        UpdateBench bench;
        UpdateSettings row(*bench.app);
        bench.publish(UpdateBench::release("1.4.0"));
        // The click starts the check at once: the state is already checking before any event loop
        // runs. The available state only arrives later, through waitFor.
        QTest::mouseClick(row.button(), Qt::LeftButton);
        QCOMPARE(bench.model->state().kind, Kind::checking);
        QVERIFY(waitFor([&] { return bench.model->state().kind == Kind::available; }));
        // The checked label appears only after a check has finished, and gives its time and the
        // check interval.
        QVERIFY(row.checkedLabel()->isVisibleTo(&row));
        QVERIFY(row.checkedLabel()->text().startsWith("Checked "));
        QVERIFY(row.checkedLabel()->text().endsWith("; checks every 2 minutes"));

        // Declined, the release is still offered by the row.
        bench.model->dismiss(*bench.model->prompt());
        QCOMPARE(row.button()->text(), QString("Install…"));
        // With the release still offered, the same button reopens the prompt for that release.
        QTest::mouseClick(row.button(), Qt::LeftButton);
        QCOMPARE(bench.model->prompt()->version, std::string("1.4.0"));
    }

    // The reason is the model's own text: in the interface language beside
    // the release, and as the failure of an install asked for anyway.
    void aCopyThatCannotInstallShowsWhyBesideTheRelease_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("available");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("install");
        const QString english =
            "This copy of Morvex was not installed from a release, so it cannot update itself";
        QTest::newRow("english") << Language::english << "Morvex 1.4.0 is available" << english
                                 << "Install…";
        QTest::newRow("japanese")
            << Language::japanese << "Morvex 1.4.0が利用できます"
            << "この Morvex はリリースからインストールされていないため、自身を更新できません"
            << "インストール…";
        QTest::newRow("chinese") << Language::chinese << "Morvex 1.4.0 已推出"
                                 << "此 Morvex 副本并非从发布版本安装，因此无法自行更新"
                                 << "安装…";
        QTest::newRow("traditional") << Language::traditionalChinese << "Morvex 1.4.0 已推出"
                                     << "此 Morvex 副本並非從發佈版本安裝，因此無法自行更新"
                                     << "安裝…";
    }

    void aCopyThatCannotInstallShowsWhyBesideTheRelease() {
        QFETCH(Language, language);
        QFETCH(QString, available);
        QFETCH(QString, reason);
        QFETCH(QString, install);
        // The bench starts at version 0.0.0, so the published 1.4.0 counts as newer.
        UpdateBench bench("0.0.0");
        setLanguage(*bench.app, language);
        UpdateModel::Services services = bench.model->services();
        // Dropping the bundle service is what makes this copy unable to install itself.
        services.bundle.reset();
        bench.model->setServices(services);
        UpdateSettings row(*bench.app);
        // The reason stays hidden until a release is actually available.
        QVERIFY(!row.reasonLabel()->isVisibleTo(&row));
        bench.publish(UpdateBench::release("1.4.0"));
        QVERIFY(bench.check(true));

        QCOMPARE(row.statusLabel()->text(), available);
        QCOMPARE(row.button()->text(), install);
        // The install button still reads as Install… but is disabled, and the reason is shown
        // beside it.
        QVERIFY(!row.button()->isEnabled());
        QVERIFY(row.reasonLabel()->isVisibleTo(&row));
        QCOMPARE(row.reasonLabel()->text(), reason);

        // Asking to install anyway fails with the same text. The status line then carries the
        // reason, so the separate reason label hides, and the release archive is never requested
        // from the store.
        bench.model->downloadAndInstall(UpdateBench::release("1.4.0"));
        QCOMPARE(bench.model->state(), State::failed(reason));
        QCOMPARE(row.statusLabel()->text(), reason);
        QVERIFY(!row.reasonLabel()->isVisibleTo(&row));
        QVERIFY(bench.store.requests("/files/releases/v1.4.0/Morvex-1.4.0.zip").empty());
    }

    // The time of the last check is written the user's way (this program
    // runs with German time formats: 24 hours), not the interface language's.
    void theCheckedTimeFollowsTheUsersFormats() {
        UpdateBench bench;
        setLanguage(*bench.app, Language::english);
        UpdateSettings row(*bench.app);
        bench.publish(UpdateBench::release("1.0.0"));
        QVERIFY(bench.check(true));
        // The expected text uses the German short time format, applied to the model's own
        // lastChecked time, whatever the interface language is.
        const QString time =
            QLocale(QLocale::German, QLocale::Germany)
                .toString(bench.model->lastChecked()->time(), QLocale::ShortFormat);
        QCOMPARE(row.checkedLabel()->text(), "Checked " + time + "; checks every 2 minutes");
    }

    void theSettingsPageShowsTheRowAndTheVersion() {
        UpdateBench bench("3.2.1");
        // The page shows the update section, holds a row named updateSettings, and its version
        // label shows the bench's version.
        SettingsView view(*bench.app);
        QVERIFY(view.updateSection()->isVisibleTo(&view));
        QVERIFY(view.findChild<UpdateSettings*>("updateSettings"));
        QCOMPARE(view.findChild<QLabel*>("versionLabel")->text(), QString("3.2.1"));
    }
};

int main(int argc, char** argv) {
    // The user's formats differ from the interface language's: German times.
    qunsetenv("LC_ALL");
    qputenv("LC_TIME", "de_DE.UTF-8");
    QApplication application(argc, argv);
    UpdateSettingsTests tests;
    return QTest::qExec(&tests, argc, argv);
}
#include "UpdateSettingsTests.moc"
