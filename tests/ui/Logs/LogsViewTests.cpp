/*
 * Tests the Logs page through a PageFixture opened at 800 by 600. The read-only text box must
 * match the model's log as lines are added. The copy button puts the whole log on the clipboard
 * and shows a label. The issue link and Desktop::openWebPage open only http and https addresses
 * with a host. A language change retranslates the page's texts.
 */
#include "MorvexUI/Common/Desktop.h"
#include "MorvexUI/Logs/LogsView.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/ui/support/PageFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Nothing is installed; the page needs only the model's log.
struct Fixture : PageFixture<LogsView> {
    Fixture() { open({800, 600}); }
};

} // namespace

class LogsViewTests : public QObject {
    Q_OBJECT

private slots:
    void theTextFollowsTheLog() {
        Fixture f;
        QCOMPARE(f.view->logText()->toPlainText(), f.model->log().text());
        QVERIFY(f.view->logText()->isReadOnly());
        // A line with a detail shows as message, colon, space, detail. The view follows with no
        // wait.
        f.model->log().log("Something happened", QString("on purpose"));
        QVERIFY(f.view->logText()->toPlainText().endsWith("Something happened: on purpose\n"));
        QCOMPARE(f.view->logText()->toPlainText(), f.model->log().text());
        QVERIFY(f.view->copyButton()->isEnabled());
    }

    void copyPutsTheWholeLogOnTheClipboard() {
        Fixture f;
        f.model->log().log("A line to send");
        QVERIFY(f.view->copiedLabel()->isHidden());
        QTest::mouseClick(f.view->copyButton(), Qt::LeftButton);
        // The clipboard must hold exactly the log's whole text.
        QCOMPARE(QGuiApplication::clipboard()->text(), f.model->log().text());
        QVERIFY(f.view->copied());
        QVERIFY(!f.view->copiedLabel()->isHidden());
        QCOMPARE(f.view->copiedLabel()->text(), QString("Logs copied"));
        // A second copy keeps the label shown rather than toggling it off.
        QTest::mouseClick(f.view->copyButton(), Qt::LeftButton);
        QVERIFY(!f.view->copiedLabel()->isHidden());
    }

    void theIssueLinkOpensTheProjectPage() {
        Fixture f;
        QTest::mouseClick(f.view->issueLink(), Qt::LeftButton);
        QCOMPARE(Desktop::recorded(), QList<QUrl>{QUrl(LogsView::issueAddress)});
    }

    void onlyWebPagesAreOpened_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        // The scheme is matched without regard to case. Every other scheme, and https with an
        // empty host, is refused.
        QTest::newRow("https") << "https://example.org/issues/new" << true;
        QTest::newRow("http, upper case scheme") << "HTTP://example.org/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("a program's scheme") << "steam://run/1" << false;
        QTest::newRow("https without host") << "https:///path" << false;
    }

    void onlyWebPagesAreOpened() {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        // Recording is turned on and cleared for each row, so each row counts only its own open.
        Desktop::setRecording(true);
        Desktop::clearRecorded();
        QCOMPARE(Desktop::openWebPage(QUrl(url)), opened);
        QCOMPARE(Desktop::recorded().size(), opened ? 1 : 0);
    }

    void theLanguageRedrawsThePage() {
        Fixture f;
        // Each visible text and the log box's accessible name must follow the language.
        f.model->setLanguage(ProfileSettings::Language::japanese);
        QVERIFY(waitIdle(*f.model));
        QCOMPARE(f.view->findChild<QLabel*>("logsTitle")->text(), QString("ログ"));
        QCOMPARE(f.view->copyButton()->text(), QString("ログをコピー"));
        QCOMPARE(f.view->issueLink()->text(), QString("GitHubのIssueフォームを開く"));
        QCOMPARE(f.view->logText()->accessibleName(), QString("ランチャーのログ"));
    }
};

QTEST_MAIN(LogsViewTests)
#include "LogsViewTests.moc"
