/*
 * Shows the state of a card write as a status line with an optional icon, a progress bar with a
 * percent label, and the buttons that start, stop or dismiss a write or eject the card again. The
 * constructor lays out the widgets once and wires each button to a FlashModel call. Every change
 * after that goes through refresh, which rebuilds all text, colours, visibility and enabled states
 * from the model's current step and the app's language. Because refresh keeps no state of its own,
 * the model, settings, update and palette signals can trigger it in any order.
 */
#include "MorvexUI/Flash/FlashProgress.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/AccessibleElement.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace morvex {

namespace {

using Kind = FlashModel::Step::Kind;

// Each LocalizedText holds one string per language and is resolved through app_.text inside
// refresh, so a settings change only needs another refresh to switch language.
const LocalizedText idleText{
    "Checks the image, writes the card, then reads it all back to compare.",
    "先校验镜像，再写入卡片，最后完整读回比对。",
    "イメージを検証してカードに書き込み、読み戻して一致を確認します。",
    "先驗證映像檔，再寫入卡片，最後完整讀取比對。"};
const LocalizedText downloadingText{"Downloading the image", "正在下载镜像",
                                    "イメージをダウンロード中", "正在下載映像檔"};
const LocalizedText checkingText{"Checking the image", "正在校验镜像", "イメージを検証中",
                                 "正在驗證映像檔"};
const LocalizedText unpackingText{"Unpacking and checking the image", "正在解压并校验镜像",
                                  "イメージを展開・検証中", "正在解壓並驗證映像檔"};
const LocalizedText authorizingText{"Waiting for administrator authorization", "等待管理员授权",
                                    "管理者の承認を待っています", "等待管理員授權"};
const LocalizedText writingText{"Writing", "正在写入", "書き込み中", "正在寫入"};
const LocalizedText verifyingText{"Reading back and comparing", "正在读回比对", "読み戻して検証中",
                                  "正在讀取比對"};
// The done and not-ejected sentences hold a %1 that withName fills with the card's name taken from
// the step.
const LocalizedText doneKeptText{
    "%1 is updated, your data was kept, and the card is safe to remove.",
    "%1 已更新，数据已保留，可以安全取出。",
    "%1を更新しました。データは保持されています。カードを取り出せます。",
    "%1 已更新，資料已保留，可以安全取出。"};
const LocalizedText doneErasedText{
    "Done: %1 is written and verified, and safe to remove. Put it in the R36S and switch it on.",
    "完成：%1 已写入并校验，可以安全取出。把卡插进 R36S 开机。",
    "%1への書き込みと検証が完了しました。カードを取り外し、R36Sに挿入して電源を入れてください。",
    "完成：%1 已寫入並驗證，可以安全取出。把卡插進 R36S 開機。"};
const LocalizedText notEjectedText{
    "%1 is written and verified, but it could not be ejected: a window or app is still using it. "
    "Close it, then eject the card before removing it.",
    "%1 已写入并校验，但无法推出：仍有窗口或应用在使用它。请关闭后推出卡片，再取出。",
    "%1への書き込みと検証が完了しましたが、ウィンドウまたはアプリが使用中のため取り出せません。"
    "閉じてからカードを取り出してください。",
    "%1 已寫入並驗證，但無法推出：仍有窗口或應用在使用它。請關閉後推出卡片，再取出。"};
const LocalizedText ejectText{"Eject", "推出", "取り出す", "推出"};
const LocalizedText doneText{"Done", "完成", "完了", "完成"};
const LocalizedText stopText{"Stop", "停止", "停止", "停止"};
const LocalizedText eraseText{"Erase and Write…", "清空并写入…", "消去して書き込む…",
                              "清空並寫入…"};
const LocalizedText updateText{"Update Card…", "更新卡片…", "カードを更新…", "更新卡片…"};

// These outcome colours are fixed and do not follow the palette; only the neutral text colours are
// read from the palette in refresh.
const QColor green(0x2E, 0xA0, 0x43);
const QColor orange(0xF0, 0x8C, 0x00);
const QColor red(0xD7, 0x3A, 0x31);

// Literal replacement, so that a card name holding "%" stays as it is.
QString withName(const QString& pattern, const QString& name) {
    QString text = pattern;
    // Every occurrence of %1 is replaced, and a pattern without one comes back unchanged.
    return text.replace(QStringLiteral("%1"), name);
}

} // namespace

// Every widget is parented to this panel, directly or through its layouts, so Qt deletes them with
// it and the member pointers need no cleanup.
FlashProgress::FlashProgress(AppModel& app, FlashModel& model, QWidget* parent)
    : QWidget(parent), app_(app), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(0, 0, 0, 0);

    auto* statusRow = new QHBoxLayout;
    icon_ = new PlainLabel(this);
    status_ = new PlainLabel(this);
    status_->setWordWrap(true);
    // AlignTop keeps the icon beside the first line when the status text wraps onto several lines.
    statusRow->addWidget(icon_, 0, Qt::AlignTop);
    statusRow->addWidget(status_, 1);
    column->addLayout(statusRow);

    auto* barRow = new QHBoxLayout;
    bar_ = new QProgressBar(this);
    // The percent sits in its own label instead of inside the bar, so refresh can hide it while
    // the bar is in busy mode.
    bar_->setTextVisible(false);
    percent_ = new PlainLabel(this);
    barRow->addWidget(bar_, 1);
    barRow->addWidget(percent_);
    column->addLayout(barRow);

    eject_ = new QPushButton(this);
    column->addWidget(eject_, 0, Qt::AlignLeft);

    auto* buttons = new QHBoxLayout;
    outcome_ = new QPushButton(this);
    erase_ = new QPushButton(this);
    update_ = new QPushButton(this);
    update_->setDefault(true);
    buttons->addWidget(outcome_);
    buttons->addWidget(erase_);
    buttons->addWidget(update_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // One button does two jobs: during writing or reading back it stops the write, and otherwise
    // it dismisses the outcome. refresh uses the same test to label it Stop or Done.
    connect(outcome_, &QPushButton::clicked, this, [this] {
        if (model_.step().kind == Kind::writing || model_.step().kind == Kind::verifying)
            model_.cancelWrite();
        else
            model_.dismiss();
    });
    // The flag passed to requestWrite is the only difference between the erase path and the update
    // path.
    connect(erase_, &QPushButton::clicked, this, [this] { model_.requestWrite(false); });
    connect(update_, &QPushButton::clicked, this, [this] { model_.requestWrite(true); });
    connect(eject_, &QPushButton::clicked, this, [this] { model_.ejectAgain(); });

    // Each of these signals can change the step, the selected card or whether a write is allowed,
    // and refresh reads all of them.
    for (auto signal : {&FlashModel::stepChanged, &FlashModel::disksChanged,
                        &FlashModel::selectionChanged, &FlashModel::protectedDisksChanged})
        connect(&model_, signal, this, &FlashProgress::refresh);
    connect(&app_, &AppModel::settingsChanged, this, &FlashProgress::refresh);
    // The app may have no update model; when it has one, its state changes also trigger a refresh.
    if (UpdateModel* updates = app_.updateModel())
        connect(updates, &UpdateModel::stateChanged, this, &FlashProgress::refresh);
    // The first call fills in texts and states before any signal arrives.
    refresh();
}

QString FlashProgress::statusText() const {
    return status_->text();
}

QString FlashProgress::percentText() const {
    // Visibility is checked relative to this panel, so the answer holds even while the panel
    // itself is not on screen.
    return percent_->isVisibleTo(const_cast<FlashProgress*>(this)) ? percent_->text() : QString();
}

bool FlashProgress::isIndeterminate() const {
    // A 0..0 range is Qt's busy mode, which refresh sets whenever no fraction is known, so this is
    // true only while the visible bar shows no amount.
    return bar_->isVisibleTo(const_cast<FlashProgress*>(this)) && bar_->maximum() == 0;
}

void FlashProgress::refresh() {
    // The first switch gives a title only to the four running kinds; whether a title exists later
    // decides the font, whether the bar shows, and the accessibility grouping.
    const FlashModel::Step& step = model_.step();
    std::optional<LocalizedText> title;
    switch (step.kind) {
    case Kind::preparing:
        // For example, the downloading phase gives the download title, the verifying phase gives
        // the checking title, and every other phase gives the unpacking title.
        title = step.phase == PreparePhase::downloading ? downloadingText
                : step.phase == PreparePhase::verifying ? checkingText
                                                        : unpackingText;
        break;
    case Kind::authorizing:
        title = authorizingText;
        break;
    case Kind::writing:
        title = writingText;
        break;
    case Kind::verifying:
        title = verifyingText;
        break;
    default:
        break;
    }

    QColor colour;
    QString symbol;
    QString text;
    const std::optional<QString> blocked = model_.writeBlockedReason();
    // When a write is blocked and nothing runs, the idle branch is shown even if the step still
    // holds an earlier outcome, so the blocking reason replaces an old done or failed message.
    // While busy, the real step shows whatever the block.
    switch (blocked && !model_.isBusy() ? Kind::idle : step.kind) {
    case Kind::idle:
        // Why the write buttons are off, where a write would be explained.
        text = blocked ? *blocked : app_.text(idleText);
        // This colour is taken from the current palette, which is why a palette change must
        // refresh.
        colour = secondaryTextColor(palette());
        break;
    case Kind::done:
        text = withName(app_.text(step.keptData ? doneKeptText : doneErasedText), step.name);
        symbol = "checkmark.circle.fill";
        colour = green;
        break;
    case Kind::doneNotEjected:
        text = withName(app_.text(notEjectedText), step.name);
        symbol = "exclamationmark.triangle.fill";
        colour = orange;
        break;
    case Kind::failed:
        text = step.message;
        symbol = "xmark.octagon.fill";
        colour = red;
        break;
    default:
        // Only the running kinds reach here, each with a title set above, shown in the ordinary
        // window text colour.
        text = app_.text(*title);
        colour = palette().color(QPalette::WindowText);
        break;
    }
    status_->setText(text);
    status_->setFont(title ? headlineFont() : bodyFont());
    // The colour goes into a copy of the label's own palette, so its other roles stay as they
    // were.
    QPalette statusPalette = status_->palette();
    statusPalette.setColor(QPalette::WindowText, colour);
    status_->setPalette(statusPalette);
    // Idle and running steps set no symbol, so the icon is hidden for them.
    icon_->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty())
        icon_->setPixmap(symbolPixmap(symbol, 18, colour, devicePixelRatioF()));

    const bool running = title.has_value();
    bar_->setVisible(running);
    // While authorizing, the bar is always busy, whatever fraction the step carries.
    const std::optional<double> fraction =
        step.kind == Kind::authorizing ? std::nullopt : step.fraction;
    if (running && fraction) {
        // The fraction is clamped to 0..1 and scaled to 0..1000. For example, 0.4567 gives bar
        // value 456 after truncation, and the percent qRound(45.67) = 46, written with the
        // locale's digits and percent sign.
        const double clamped = std::clamp(*fraction, 0.0, 1.0);
        bar_->setRange(0, 1000);
        bar_->setValue(int(clamped * 1000));
        percent_->setText(QLocale().toString(qRound(clamped * 100)) + QLocale().percent());
        percent_->setVisible(true);
    } else {
        // Busy mode with the percent hidden; when nothing is running the bar is hidden as well.
        bar_->setRange(0, 0);
        percent_->setVisible(false);
    }
    // A running step is one element for screen readers: the bar, named with
    // the step's title, its value the percent; the two labels say no more.
    bar_->setAccessibleName(running ? status_->text() : QString());
    AccessibleElement* element = AccessibleElement::of(this);
    // When not running, both labels are exposed again and the bar's name was cleared above.
    element->setHidden(status_, running);
    element->setHidden(percent_, running);

    eject_->setText(app_.text(ejectText));
    // Eject is offered only after a write whose card could not be ejected.
    eject_->setVisible(step.kind == Kind::doneNotEjected);

    const bool finished =
        step.kind == Kind::done || step.kind == Kind::doneNotEjected || step.kind == Kind::failed;
    const bool stoppable = step.kind == Kind::writing || step.kind == Kind::verifying;
    outcome_->setVisible(finished || stoppable);
    outcome_->setText(app_.text(stoppable ? stopText : doneText));
    // Each refresh starts again from the panel's palette, so the red Stop text does not carry over
    // to a later Done.
    QPalette stopPalette = palette();
    if (stoppable)
        stopPalette.setColor(QPalette::ButtonText, red);
    outcome_->setPalette(stopPalette);

    const std::optional<DiskInfo> selected = model_.selectedDisk();
    // Both write buttons share one rule: a card is selected, the model gives no reason against it,
    // nothing is running and no write is blocked.
    const bool enabled = selected && !model_.reason(*selected) && !model_.isBusy() && !blocked;
    erase_->setText(app_.text(eraseText));
    erase_->setEnabled(enabled);
    bool hasBoot = false;
    // Update is offered only when one of the selected card's volumes has exactly the boot name
    // checked here; otherwise the button is hidden, not just disabled.
    if (selected)
        for (const std::string& name : selected->volumeNames())
            hasBoot = hasBoot || name == "MORVEXBOOT";
    update_->setText(app_.text(updateText));
    update_->setVisible(hasBoot);
    update_->setEnabled(enabled);
}

void FlashProgress::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Status, icon and button colours are taken from the palette during refresh, so a palette
    // change redraws them by running refresh again.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

} // namespace morvex
