/*
 * Shows a window-modal dialog that offers a newer launcher release: a header with the two
 * versions, a scrollable box of notes, two rows that explain why installing may wait, and Later or
 * Install and Relaunch buttons. retranslate fills every text from the localizer. refreshNotes
 * shows or hides the wait rows whenever the flash model or the running games change. answered_
 * lets only the first answer count: Install calls downloadAndInstall, Later or Escape calls
 * dismiss, and a window-manager close clears the offer. follow keeps at most one dialog open per
 * window, in step with the update model's prompt.
 */
#include "MorvexUI/App/UpdatePrompt.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace morvex {

namespace {

constexpr int sheetWidth = 460;
constexpr int padding = 20;

// A line with a symbol and a secondary text.
QWidget* noteRow(const QString& symbol, QLabel*& text) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    const QColor secondary = secondaryTextColor(row->palette());
    auto* icon = new PlainLabel;
    icon->setPixmap(symbolPixmap(symbol, 16, secondary, row->devicePixelRatioF()));
    text = new PlainLabel;
    text->setWordWrap(true);
    QPalette colours = text->palette();
    colours.setColor(QPalette::WindowText, secondary);
    text->setPalette(colours);
    line->addWidget(icon, 0, Qt::AlignVCenter);
    line->addWidget(text, 1, Qt::AlignVCenter);
    return row;
}

} // namespace

UpdatePrompt::UpdatePrompt(AppModel& app, LauncherRelease release, QWidget* parent)
    : QDialog(parent), app_(app), release_(std::move(release)) {
    setObjectName("updatePrompt");
    // WindowModal blocks only the parent window, not the whole application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new PlainLabel;
    icon->setPixmap(programIcon().pixmap(QSize(56, 56), devicePixelRatioF()));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = new PlainLabel;
    title_->setObjectName("updatePromptTitle");
    QFont bold = title2Font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setWordWrap(true);
    subtitle_ = new PlainLabel;
    subtitle_->setObjectName("updatePromptSubtitle");
    QPalette secondary = subtitle_->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(secondary));
    subtitle_->setPalette(secondary);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* box = new QScrollArea;
    box->setObjectName("updateNotes");
    box->setWidgetResizable(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area is drawn as a faint rounded grey box. The viewport and the notes inside it
    // are made transparent so that grey shows through.
    box->setStyleSheet("QScrollArea#updateNotes { background: rgba(128, 128, 128, 28); "
                       "border-radius: 8px; }"
                       "QScrollArea#updateNotes > QWidget > QWidget { background: transparent; }");
    notes_ = new PlainLabel;
    notes_->setObjectName("updatePromptNotes");
    notes_->setWordWrap(true);
    notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Plain text keeps release notes from being read as rich text. The text can be selected with
    // the mouse or the keyboard.
    notes_->setTextFormat(Qt::PlainText);
    notes_->setContentsMargins(10, 10, 10, 10);
    box->setWidget(notes_);
    column->addWidget(box);

    cardNote_ = noteRow("sdcard", cardText_);
    cardNote_->setObjectName("updatePromptCardNote");
    gamesNote_ = noteRow("gamecontroller", gamesText_);
    gamesNote_->setObjectName("updatePromptGamesNote");
    column->addWidget(cardNote_);
    column->addWidget(gamesNote_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    later_ = new QPushButton;
    later_->setObjectName("updateLaterButton");
    // Install is the default button, so Return installs. Later has autoDefault off, so it does not
    // take Return when it gets focus.
    later_->setAutoDefault(false);
    install_ = new QPushButton;
    install_->setObjectName("updateInstallButton");
    install_->setDefault(true);
    buttons->addWidget(later_);
    buttons->addWidget(install_);
    column->addLayout(buttons);

    connect(later_, &QPushButton::clicked, this, &UpdatePrompt::reject);
    connect(install_, &QPushButton::clicked, this, [this] {
        // After the first answer, further clicks do nothing, so a second install is never started.
        if (answered_)
            return;
        answered_ = true;
        accept();
        // The model withdraws the offer first, then downloads and installs.
        app_.updateModel()->downloadAndInstall(release_);
    });
    // The wait rows track live state: a flash step change or a change in running games re-runs
    // refreshNotes.
    connect(&app_.flashModel(), &FlashModel::stepChanged, this, &UpdatePrompt::refreshNotes);
    connect(&app_, &AppModel::runningIDsChanged, this, &UpdatePrompt::refreshNotes);
    // A settings change may switch the language, so every text is rebuilt.
    connect(&app_, &AppModel::settingsChanged, this, &UpdatePrompt::retranslate);
    retranslate();

    // The notes box grows with its text, from 90 to 220 pixels.
    const int inner = sheetWidth - 2 * padding - 20 - box->verticalScrollBar()->sizeHint().width();
    // The 4 px is added before the clamp. For example, text 50 px tall gives 54, which is raised
    // to 90; text 300 px tall is cut to 220 and scrolls.
    box->setFixedHeight(std::clamp(notes_->heightForWidth(inner) + 4, 90, 220));
}

void UpdatePrompt::retranslate() {
    const Localizer l = app_.localizer();
    const QString version = QString::fromStdString(release_.version);
    const QString current = app_.updateModel()->currentVersion();
    title_->setText(
        l.text({"Morvex " + version + " is available", "Morvex " + version + " 已推出",
                "Morvex " + version + "が利用できます", "Morvex " + version + " 已推出"}));
    subtitle_->setText(
        l.text({"You have " + current + ".", "当前版本为 " + current + "。",
                "現在のバージョンは" + current + "です。", "目前版本為 " + current + "。"}));
    QString notes = QString::fromStdString(release_.localizedNotes(l.languageCode().toStdString()));
    // Without notes in the interface language, a generic notes line is shown instead.
    if (notes.isEmpty())
        notes = l.text({"Bug fixes and improvements.", "问题修复与改进。", "不具合の修正と改善。",
                        "問題修復與改進。"});
    notes_->setText(notes);
    cardText_->setText(
        l.text({"It installs after the card being written is finished.", "正在写卡，写完后再安装。",
                "カードへの書き込みが終わるとインストールできます。", "正在寫卡，寫完後再安裝。"}));
    gamesText_->setText(l.text(
        {"It installs after the open games are quit.", "退出正在运行的游戏后再安装。",
         "起動中のゲームを終了するとインストールできます。", "退出正在運行的遊戲後再安裝。"}));
    later_->setText(l.text({"Later", "稍后", "あとで", "稍後"}));
    install_->setText(l.text(
        {"Install and Relaunch", "安装并重新打开", "インストールして再起動", "安裝並重新開啟"}));
    setWindowTitle(title_->text());
    refreshNotes();
}

void UpdatePrompt::refreshNotes() {
    // A card being prepared counts: its write follows.
    cardNote_->setVisible(app_.flashModel().isBusy());
    gamesNote_->setVisible(!app_.runningIDs().empty());
}

void UpdatePrompt::reject() {
    // Only the first answer declines the release. A reject that comes after Install, or after
    // follow has closed the dialog, only closes it.
    const bool first = !answered_;
    answered_ = true;
    QDialog::reject();
    if (first)
        app_.updateModel()->dismiss(release_);
}

// done(Rejected) closes without calling the reject override, so nothing is declined. Clearing the
// prompt withdraws the offer, and follow then deletes this dialog.
void UpdatePrompt::closeEvent(QCloseEvent* event) {
    event->accept();
    if (answered_)
        return;
    answered_ = true;
    done(QDialog::Rejected);
    app_.updateModel()->setPrompt(std::nullopt);
}

void UpdatePrompt::follow(QWidget& window, AppModel& app) {
    // The QPointer becomes null by itself if the dialog is destroyed. The shared pointer lets
    // every call of sync see the same dialog. sync holds app by reference, so the model must stay
    // alive while the window is.
    auto shown = std::make_shared<QPointer<UpdatePrompt>>();
    QWidget* parent = &window;
    auto sync = [parent, &app, shown] {
        const std::optional<LauncherRelease>& offered = app.updateModel()->prompt();
        // An open dialog is closed when the offer is gone or names another release. Setting
        // answered_ first means no later reject or close can dismiss or clear anything.
        if (UpdatePrompt* open = *shown; open && (!offered || open->release() != *offered)) {
            open->answered_ = true;
            open->hide();
            open->deleteLater();
            *shown = nullptr;
        }
        // This also runs right after the removal above. For example, if release A is shown and the
        // model now offers B, A is deleted and a dialog for B opens.
        if (offered && !*shown) {
            auto* prompt = new UpdatePrompt(app, *offered, parent);
            *shown = prompt;
            prompt->open();
        }
    };
    // Because the window is the connection's context, the connection ends when the window is
    // destroyed.
    connect(app.updateModel(), &UpdateModel::promptChanged, parent, sync);
    // Called once here so an offer that is already pending shows at once.
    sync();
}

} // namespace morvex
