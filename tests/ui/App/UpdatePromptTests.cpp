/*
 * Drives the update prompt dialog through a window fixture. Each test sets a release offer on the
 * update model, waits for a visible prompt, acts on it, and then checks both the dialog and the
 * model. A closed prompt can stay among the window's children, so the helpers look only for
 * visible ones and wait for them to appear or disappear. The tests cover localised texts, the
 * notes that explain why installing waits, the two declining gestures, a plain close, installing
 * with Return, and the sidebar's updates badge.
 */
#include "MorvexUI/App/Sidebar.h"
#include "MorvexUI/App/UpdatePrompt.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"
#include "tests/ui/support/UpdateBench.h"
#include "tests/ui/support/WindowFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace morvex;
using namespace morvex::test;
using Kind = UpdateModel::State::Kind;
using Language = ProfileSettings::Language;

namespace {

// The prompt on show; a closed one may linger until it is deleted.
UpdatePrompt* visiblePrompt(WindowFixture& f) {
    // Returns the first visible prompt in findChildren order, or nullptr when none is shown.
    for (UpdatePrompt* prompt : f.window->findChildren<UpdatePrompt*>())
        if (prompt->isVisible())
            return prompt;
    return nullptr;
}

// Looks the prompt up again after the wait, so a timed-out wait yields nullptr; callers check this
// with QVERIFY before using the pointer.
UpdatePrompt* shownPrompt(WindowFixture& f) {
    waitFor([&] { return visiblePrompt(f) != nullptr; });
    return visiblePrompt(f);
}

// Returns waitFor's own result, so a prompt that stays open fails the caller's QVERIFY.
bool promptGone(WindowFixture& f) {
    return waitFor([&] { return visiblePrompt(f) == nullptr; });
}

} // namespace

class UpdatePromptTests : public QObject {
    Q_OBJECT

private slots:
    // The subtitle names the running version, which is 0.0.0 in this test program; the fallback is
    // the notes text used when a release carries no notes.
    void showsTheOfferedReleaseInTheLanguage_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("fallback");
        QTest::newRow("english") << Language::english << "Morvex 1.4.0 is available"
                                 << "You have 0.0.0."
                                 << "Bug fixes and improvements.";
        QTest::newRow("japanese") << Language::japanese << "Morvex 1.4.0が利用できます"
                                  << "現在のバージョンは0.0.0です。"
                                  << "不具合の修正と改善。";
        QTest::newRow("chinese") << Language::chinese << "Morvex 1.4.0 已推出"
                                 << "当前版本为 0.0.0。"
                                 << "问题修复与改进。";
        QTest::newRow("traditional") << Language::traditionalChinese << "Morvex 1.4.0 已推出"
                                     << "目前版本為 0.0.0。"
                                     << "問題修復與改進。";
    }

    void showsTheOfferedReleaseInTheLanguage() {
        QFETCH(Language, language);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, fallback);
        WindowFixture f;
        f.setLanguage(language);

        // Only English notes: shown for every language.
        f.model->updateModel()->setPrompt(UpdateBench::release("1.4.0", {{"en", "Faster start"}}));
        // Waits because the prompt appears only after the model signals the offer.
        UpdatePrompt* prompt = shownPrompt(f);
        QVERIFY(prompt);
        QCOMPARE(prompt->titleLabel()->text(), title);
        QCOMPARE(prompt->findChild<QLabel*>("updatePromptSubtitle")->text(), subtitle);
        QCOMPARE(prompt->notesLabel()->text(), QString("Faster start"));
        // Checks the fixed width and that the dialog is modal, in every language.
        QCOMPARE(prompt->width(), 460);
        QVERIFY(prompt->isModal());

        // Without notes, the fallback text.
        f.model->updateModel()->setPrompt(UpdateBench::release("1.4.0"));
        // A new offer replaces the dialog rather than updating it, so this waits for a visible
        // prompt other than the first one.
        QVERIFY(waitFor([&] { return visiblePrompt(f) && visiblePrompt(f) != prompt; }));
        QCOMPARE(visiblePrompt(f)->notesLabel()->text(), fallback);
    }

    void theNotesSayWhyInstallingWaits() {
        WindowFixture f;
        f.model->updateModel()->setPrompt(UpdateBench::release("1.4.0"));
        UpdatePrompt* prompt = shownPrompt(f);
        QVERIFY(prompt);
        // isVisibleTo(prompt) checks the notes relative to the dialog itself, independent of
        // whether the window is mapped.
        QVERIFY(!prompt->cardNote()->isVisibleTo(prompt));
        QVERIFY(!prompt->gamesNote()->isVisibleTo(prompt));

        // The card note appears with no wait, so the prompt reacts to the flash step at once.
        f.model->flashModel().setStep(FlashModel::Step::writing(0.3));
        QVERIFY(prompt->cardNote()->isVisibleTo(prompt));
        QVERIFY(!prompt->gamesNote()->isVisibleTo(prompt));

        f.installDirectly(f.writeApp("io.example.game", "Game"));
        f.model->reloadApps();
        QVERIFY(waitFor([&] { return f.model->apps().size() == 1; }));
        f.model->launch(f.model->apps().front());
        // The games note follows the running apps, which change asynchronously after launch, so
        // this one is polled.
        QVERIFY(waitFor([&] { return prompt->gamesNote()->isVisibleTo(prompt); }));
        QVERIFY(prompt->cardNote()->isVisibleTo(prompt));

        // Each note tracks its own condition: ending the flash hides only the card note.
        f.model->flashModel().setStep(FlashModel::Step::idle());
        QVERIFY(!prompt->cardNote()->isVisibleTo(prompt));
        QVERIFY(prompt->gamesNote()->isVisibleTo(prompt));
        // Stops the launched app so that no process outlives the fixture.
        f.killRunningApps();
    }

    void laterAndEscapeDeclineTheVersion() {
        // Each gesture runs in a fresh fixture, so no state from the first pass reaches the
        // second.
        for (bool escape : {false, true}) {
            WindowFixture f;
            UpdateModel& model = *f.model->updateModel();
            model.setPrompt(UpdateBench::release("1.4.0"));
            UpdatePrompt* prompt = shownPrompt(f);
            QVERIFY(prompt);
            if (escape)
                QTest::keyClick(prompt, Qt::Key_Escape);
            else
                QTest::mouseClick(prompt->laterButton(), Qt::LeftButton);
            QVERIFY(!model.prompt());
            // Declining records the offered version string, which is kept apart from clearing the
            // prompt.
            QCOMPARE(model.dismissed(), std::optional<std::string>("1.4.0"));
            QVERIFY(promptGone(f));
        }
    }

    void closingOtherwiseDeclinesNothing() {
        WindowFixture f;
        UpdateModel& model = *f.model->updateModel();
        model.setPrompt(UpdateBench::release("1.4.0"));
        UpdatePrompt* prompt = shownPrompt(f);
        QVERIFY(prompt);
        // A programmatic close clears the offer but, unlike Later or Escape, records no dismissal.
        prompt->close();
        QVERIFY(!model.prompt());
        QVERIFY(!model.dismissed());
        QVERIFY(promptGone(f));
    }

    void returnStartsTheInstall() {
        WindowFixture f;
        UpdateModel& model = *f.model->updateModel();
        model.setPrompt(UpdateBench::release("1.4.0"));
        UpdatePrompt* prompt = shownPrompt(f);
        QVERIFY(prompt);
        // Return takes the install path: the prompt clears without a dismissal and the model's
        // state moves on.
        QTest::keyClick(prompt, Qt::Key_Return);
        QVERIFY(!model.prompt());
        QVERIFY(!model.dismissed());
        QVERIFY(promptGone(f));
        // This test program is no installed bundle: the install says so.
        QCOMPARE(model.state(), UpdateModel::State::failed(UpdateModel::notInstalledText().en));
    }

    void anOfferedLauncherCountsInTheUpdatesBadge() {
        WindowFixture f;
        UpdateModel& model = *f.model->updateModel();
        const LauncherRelease release = UpdateBench::release("1.4.0");
        QCOMPARE(f.window->sidebar()->badgeCount(Page::updates), 0);
        // Only the available state counts; once downloading starts, the badge drops back to zero.
        model.setState(UpdateModel::State::with(Kind::available, release));
        QCOMPARE(f.window->sidebar()->badgeCount(Page::updates), 1);
        model.setState(UpdateModel::State::downloading(release, 0.5));
        QCOMPARE(f.window->sidebar()->badgeCount(Page::updates), 0);
    }
};

// QTEST_MAIN creates a full application object, which these widget tests need.
QTEST_MAIN(UpdatePromptTests)
#include "UpdatePromptTests.moc"
