/*
 * Shows the launcher log in a read-only, fixed-width text box, with a copy button, a flat button
 * that opens the project's issue form in the browser, and a check mark with a label that appear
 * after a successful copy. The log's textChanged signal drives showLog, which appends new text at
 * the end when it can and redraws the box otherwise. A settings change runs retranslate, which
 * relabels every widget and then calls showLog, because the empty-log text is localized too.
 * Colours come from the widget palette in applyColours, which runs at construction and again on
 * each palette change.
 */
#include "MorvexUI/Logs/LogsView.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Desktop.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Model/AppModel.h"

#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace morvex {

namespace {

const LocalizedText titleText{"Logs", "日志", "ログ", "日誌"};
// Shown in place of an empty log. showLog also compares against it, so that new log text is never
// appended after this placeholder.
const LocalizedText emptyText{"No launcher logs yet.", "暂无启动器日志。",
                              "ランチャーのログはまだありません。", "暫無啟動器日誌。"};

} // namespace

LogsView::LogsView(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName("logsPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    title_ = new PlainLabel(this);
    title_->setObjectName("logsTitle");
    title_->setFont(largeTitleFont());
    column->addWidget(title_);

    note_ = new PlainLabel(this);
    note_->setObjectName("logsPrivacyNote");
    note_->setWordWrap(true);
    column->addWidget(note_);

    auto* row = new QHBoxLayout;
    copy_ = new QPushButton(this);
    copy_->setObjectName("copyLogsButton");
    // The copy button is enabled only while the log has text; showLog keeps it in step.
    connect(copy_, &QPushButton::clicked, this, &LogsView::copyLogs);
    row->addWidget(copy_);
    issue_ = new QPushButton(this);
    issue_->setObjectName("openIssueLink");
    issue_->setFlat(true);
    issue_->setCursor(Qt::PointingHandCursor);
    connect(issue_, &QPushButton::clicked, this,
            [] { Desktop::openWebPage(QUrl(QString::fromLatin1(issueAddress))); });
    row->addWidget(issue_);
    copiedMark_ = new PlainLabel(this);
    // Both copy indicators stay hidden until copyLogs sees the clipboard hold the log.
    copiedMark_->hide();
    row->addWidget(copiedMark_);
    copied_ = new PlainLabel(this);
    copied_->setObjectName("logsCopiedLabel");
    copied_->hide();
    row->addWidget(copied_);
    row->addStretch(1);
    column->addLayout(row);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName("logText");
    text_->setReadOnly(true);
    // Read-only, but the text can still be selected by mouse and keyboard, so the user can copy
    // part of it.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->document()->setDocumentMargin(12);
    column->addWidget(text_, 1);

    // From here on, every log change redraws the box, and every settings change relabels the page
    // and redraws it in the chosen language.
    connect(&app_.log(), &LauncherLog::textChanged, this, &LogsView::showLog);
    connect(&app_, &AppModel::settingsChanged, this, &LogsView::retranslate);
    retranslate();
    applyColours();
}

void LogsView::retranslate() {
    title_->setText(app_.text(titleText));
    note_->setText(app_.text(
        {"Review the log for private details before pasting it into a GitHub issue.",
         "将日志粘贴到 GitHub Issue 前，请检查是否包含私人信息。",
         "GitHubでIssueを作成する前に、ログに個人情報が含まれていないか確認してください。",
         "將日誌貼上到 GitHub Issue 前，請檢查是否包含私人資訊。"}));
    copy_->setText(app_.text({"Copy Logs", "复制日志", "ログをコピー", "複製日誌"}));
    issue_->setText(app_.text({"Open GitHub Issue", "打开 GitHub Issue",
                               "GitHubのIssueフォームを開く", "開啟 GitHub Issue"}));
    copied_->setText(
        app_.text({"Logs copied", "已复制日志", "ログをコピーしました", "已複製日誌"}));
    text_->setAccessibleName(
        app_.text({"Launcher log", "启动器日志", "ランチャーのログ", "啟動器日誌"}));
    showLog();
}

// Returns early when the box already shows the right text, so a repeated signal leaves the
// selection and the scroll position alone.
void LogsView::showLog() {
    const QString& log = app_.log().text();
    copy_->setEnabled(!log.isEmpty());
    QString shown = log.isEmpty() ? app_.text(emptyText) : log;
    if (text_->toPlainText() == shown)
        return;
    // A new line at the end is appended, so a selection and the reader's
    // place survive; anything else (the tail trimmed, the language) is redrawn.
    QString before = text_->toPlainText();
    int scroll = text_->verticalScrollBar() ? text_->verticalScrollBar()->value() : 0;
    // Example: the box holds "a\nb\n" and the log becomes "a\nb\nc\n". The new text starts with
    // the old, so only "c\n" is inserted at the end. If the head of the log was trimmed, or the
    // box held the placeholder, the whole text is set again.
    if (!log.isEmpty() && !before.isEmpty() && shown.startsWith(before) &&
        before != app_.text(emptyText)) {
        QTextCursor end(text_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(shown.mid(before.size()));
    } else {
        text_->setPlainText(shown);
    }
    // The saved scroll value is put back after either path, so appending does not jump the reader
    // to the top or bottom.
    text_->verticalScrollBar()->setValue(scroll);
}

void LogsView::copyLogs() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared before it is written, so the read-back below reflects only this
    // write.
    clipboard->clear();
    const QString& log = app_.log().text();
    clipboard->setText(log);
    // The copy counts as done only when the clipboard reads back exactly the log text. The flag
    // drives both indicators.
    copiedState_ = clipboard->text() == log;
    copied_->setVisible(copiedState_);
    copiedMark_->setVisible(copiedState_);
}

void LogsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Every colour on the page is derived from the palette, so a palette change reapplies them
    // all.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void LogsView::applyColours() {
    const QColor secondary = secondaryTextColor(palette());
    for (QLabel* label : {note_, copied_}) {
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, secondary);
        label->setPalette(colours);
    }
    QPalette link = issue_->palette();
    link.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
    issue_->setPalette(link);
    // The check mark is drawn in the secondary text colour at the screen's pixel ratio, so it
    // stays sharp on high-density displays.
    copiedMark_->setPixmap(symbolPixmap("checkmark", 14, secondary, devicePixelRatioF()));
}

} // namespace morvex
