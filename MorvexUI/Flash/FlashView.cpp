/*
 * Builds the Flash page from three boxes: an image box that chooses between the latest release and
 * a local file, a card box listing disks as rows, and a status box holding the FlashProgress
 * panel. Two update paths run from FlashModel signals. refresh rewrites texts and the image box in
 * place, while rebuildRows throws away and recreates every disk row. followStep scrolls the status
 * box into view when the step kind changes, and showConfirmation opens or closes the confirmation
 * dialog to match the model. User input goes back to the model, and row taps and row stepping are
 * filtered by tapRow against busy or refused disks.
 */
#include "MorvexUI/Flash/FlashView.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Flash/DiskRow.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Flash/FlashProgress.h"
#include "MorvexUI/Flash/WriteConfirmationDialog.h"
#include "MorvexUI/Model/AppModel.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace morvex {

namespace {

const LocalizedText titleText{"Flash", "刷机", "カード書き込み", "刷寫"};
const LocalizedText subtitleText{"Morvex OS for the R36S", "R36S 的 Morvex OS", "R36S用Morvex OS",
                                 "R36S 的 Morvex OS"};
const LocalizedText imageHeader{"Image", "镜像", "イメージ", "映像檔"};
const LocalizedText sourceLabelText{"Source", "来源", "入手元", "來源"};
const LocalizedText latestChoiceText{"Latest Morvex OS release", "最新 Morvex OS 版本",
                                     "Morvex OSの最新リリース", "最新 Morvex OS 版本"};
const LocalizedText fileChoiceText{"Local file…", "本地文件…", "ローカルファイル…", "本地檔案…"};
const LocalizedText versionLabel{"Version", "版本", "バージョン", "版本"};
const LocalizedText fileLabel{"File", "文件", "ファイル", "檔案"};
const LocalizedText tryAgainText{"Try Again", "重试", "再試行", "重試"};
const LocalizedText warningText{"This image does not look like Morvex OS for the R36S.",
                                "这个镜像看起来不是 R36S 的 Morvex OS。",
                                "このイメージはR36S用のMorvex OSではない可能性があります。",
                                "這個映像檔看起來不是 R36S 的 Morvex OS。"};
const LocalizedText cardHeader{"Card", "卡片", "カード", "卡片"};
const LocalizedText emptyText{
    "Insert the R36S's TF card, in a card reader if needed.",
    "请插入 R36S 的 TF 卡，必要时使用读卡器。",
    "R36SのTFカードを挿入してください。必要に応じてカードリーダーを使ってください。",
    "請插入 R36S 的 TF 卡，必要時使用讀卡機。"};
const LocalizedText footerText{"The startup disk and internal disks are never listed as choices.",
                               "启动磁盘和内置磁盘永远不会作为可选项。",
                               "起動ディスクと内蔵ディスクは選択肢に表示されません。",
                               "啟動磁碟和內置磁碟永遠不會作為可選項。"};
const LocalizedText chooserTitle{"Choose an OS image", "选择系统镜像", "OSイメージを選択",
                                 "選擇系統映像檔"};

const QColor orange(0xF0, 0x8C, 0x00);

} // namespace

// Uses the app's own flash model; the other constructor takes the model explicitly.
FlashView::FlashView(AppModel& app, QWidget* parent) : FlashView(app, app.flashModel(), parent) {}

FlashView::FlashView(AppModel& app, FlashModel& model, QWidget* parent)
    : PageScroll(QString(), QString(), parent), app_(app), model_(model) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(16);

    imageBox_ = new QGroupBox(content);
    auto* image = new QVBoxLayout(imageBox_);
    auto* sourceRow = new QHBoxLayout;
    sourceTitle_ = new PlainLabel(imageBox_);
    latest_ = new QRadioButton(imageBox_);
    file_ = new QRadioButton(imageBox_);
    choices_ = new QButtonGroup(this);
    // The idClicked handler relies on these ids: 0 means the latest release, and any other id
    // means a local file.
    choices_->addButton(latest_, 0);
    choices_->addButton(file_, 1);
    sourceRow->addWidget(sourceTitle_);
    sourceRow->addWidget(latest_);
    sourceRow->addWidget(file_);
    sourceRow->addStretch(1);
    image->addLayout(sourceRow);

    auto* valueRow = new QHBoxLayout;
    errorIcon_ = new PlainLabel(imageBox_);
    sourceName_ = new PlainLabel(imageBox_);
    sourceValue_ = new PlainLabel(imageBox_);
    sourceValue_->setWordWrap(true);
    spinner_ = new QProgressBar(imageBox_);
    // With a 0..0 range the bar stays in Qt's busy mode the whole time it is visible.
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(48, 8);
    spinner_->setTextVisible(false);
    tryAgain_ = new QPushButton(imageBox_);
    // The spinner stands where the version will show.
    valueRow->addWidget(errorIcon_);
    valueRow->addWidget(sourceName_);
    valueRow->addWidget(spinner_);
    valueRow->addWidget(sourceValue_, 1);
    valueRow->addWidget(tryAgain_);
    image->addLayout(valueRow);
    auto* warningRow = new QHBoxLayout;
    warningIcon_ = new PlainLabel(imageBox_);
    warning_ = new PlainLabel(imageBox_);
    warning_->setWordWrap(true);
    warningRow->addWidget(warningIcon_);
    warningRow->addWidget(warning_, 1);
    image->addLayout(warningRow);
    column->addWidget(imageBox_);

    cardBox_ = new QGroupBox(content);
    auto* cards = new QVBoxLayout(cardBox_);
    // The empty hint, the rows layout and the footer are stacked in that order, so rows added
    // later by rebuildRows always sit between the hint and the footer.
    emptyHint_ = new QWidget(cardBox_);
    auto* hint = new QHBoxLayout(emptyHint_);
    hint->setContentsMargins(0, 0, 0, 0);
    emptyIcon_ = new PlainLabel(emptyHint_);
    emptyText_ = new PlainLabel(emptyHint_);
    emptyText_->setWordWrap(true);
    hint->addWidget(emptyIcon_);
    hint->addWidget(emptyText_, 1);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(2);
    footer_ = new PlainLabel(cardBox_);
    footer_->setWordWrap(true);
    cards->addWidget(emptyHint_);
    cards->addLayout(rowsLayout_);
    cards->addWidget(footer_);
    column->addWidget(cardBox_);

    status_ = new QGroupBox(content);
    auto* statusColumn = new QVBoxLayout(status_);
    // The progress panel gets the same app and model and connects its own signals.
    progress_ = new FlashProgress(app_, model_, status_);
    statusColumn->addWidget(progress_);
    column->addWidget(status_);
    column->addStretch(1);
    setContent(content);

    // Picking the file radio only opens the chooser. The refresh right after it re-checks
    // whichever radio matches the model's source, so the latest-release radio stays checked until
    // a file is actually set.
    connect(choices_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id == 0)
            model_.setSource(FlashModel::Source::latest());
        else
            chooseFile();
        refresh();
    });
    // Retry asks the model to check for the release again. The model is the context object, so the
    // connection ends with it.
    connect(tryAgain_, &QPushButton::clicked, &model_, [this] { model_.checkRelease(); });

    for (auto signal :
         {&FlashModel::sourceChanged, &FlashModel::releaseChanged, &FlashModel::releaseErrorChanged,
          &FlashModel::preparedChanged, &FlashModel::stepChanged})
        connect(&model_, signal, this, &FlashView::refresh);
    // These changes rebuild the rows rather than update them, since each row takes its disk and
    // its selected state when it is constructed.
    for (auto signal : {&FlashModel::disksChanged, &FlashModel::protectedDisksChanged,
                        &FlashModel::selectionChanged})
        connect(&model_, signal, this, &FlashView::rebuildRows);
    connect(&model_, &FlashModel::confirmingChanged, this, &FlashView::showConfirmation);
    connect(&model_, &FlashModel::stepChanged, this, &FlashView::followStep);
    // A settings change runs both paths, so texts on the page and in newly built rows follow the
    // new language.
    connect(&app_, &AppModel::settingsChanged, this, [this] {
        refresh();
        rebuildRows();
    });
    refresh();
    rebuildRows();
    // Runs once at start, so a confirmation already pending in the model gets its dialog.
    showConfirmation();
}

void FlashView::refresh() {
    setTitle(app_.text(titleText));
    setSubtitle(app_.text(subtitleText));
    imageBox_->setTitle(app_.text(imageHeader));
    sourceTitle_->setText(app_.text(sourceLabelText));
    latest_->setText(app_.text(latestChoiceText));
    file_->setText(app_.text(fileChoiceText));
    const FlashModel::Source& source = model_.source();
    (source.isLatest() ? latest_ : file_)->setChecked(true);
    // The source cannot be changed while a write is running.
    latest_->setEnabled(!model_.isBusy());
    file_->setEnabled(!model_.isBusy());
    tryAgain_->setText(app_.text(tryAgainText));

    const QColor secondary = secondaryTextColor(palette());
    bool showError = false;
    bool spinning = false;
    // For the latest release there are three cases: the tag once the release is known, the error
    // with a retry button if the check failed, and otherwise the busy bar with empty labels.
    if (source.isLatest()) {
        if (model_.release()) {
            sourceName_->setText(app_.text(versionLabel));
            sourceValue_->setText(QString::fromStdString(model_.release()->tag));
        } else if (model_.releaseError()) {
            showError = true;
            sourceName_->clear();
            sourceValue_->setText(*model_.releaseError());
        } else {
            spinning = true;
            sourceName_->clear();
            sourceValue_->clear();
        }
    } else {
        sourceName_->setText(app_.text(fileLabel));
        // Only the file's name is shown, without its folder.
        sourceValue_->setText(QString::fromStdString(source.file->filename().string()));
    }
    // An empty name label is hidden, so it leaves no gap before the error text or the busy bar.
    sourceName_->setVisible(!sourceName_->text().isEmpty());
    errorIcon_->setVisible(showError);
    if (showError)
        errorIcon_->setPixmap(
            symbolPixmap("exclamationmark.triangle", 16, secondary, devicePixelRatioF()));
    tryAgain_->setVisible(showError);
    spinner_->setVisible(spinning);

    // The warning shows only for a local file that has been prepared and found not to be the
    // expected image; the latest release never warns.
    const bool warn = !source.isLatest() && model_.prepared() && !model_.prepared()->isMorvexR36S;
    warning_->setVisible(warn);
    warningIcon_->setVisible(warn);
    if (warn)
        warningIcon_->setPixmap(
            symbolPixmap("exclamationmark.triangle", 16, orange, devicePixelRatioF()));
    // Text and colour are set even while the warning is hidden, so both are ready when it next
    // shows.
    warning_->setText(app_.text(warningText));
    QPalette warnPalette = warning_->palette();
    warnPalette.setColor(QPalette::WindowText, orange);
    warning_->setPalette(warnPalette);

    cardBox_->setTitle(app_.text(cardHeader));
    emptyText_->setText(app_.text(emptyText));
    emptyIcon_->setPixmap(symbolPixmap("sdcard", 16, secondary, devicePixelRatioF()));
    footer_->setText(app_.text(footerText));
    // One secondary-colour palette is shared by the footer and the empty hint.
    QPalette footerPalette = footer_->palette();
    footerPalette.setColor(QPalette::WindowText, secondary);
    footer_->setPalette(footerPalette);
    emptyText_->setPalette(footerPalette);
}

// A write that starts, ends or fails brings the status panel into view, in
// a small window too; progress within a step leaves the scrolling alone.
void FlashView::followStep() {
    // The last kind handled is kept as an int, so stepChanged signals that only carry progress
    // within the same kind return here.
    const int kind = int(model_.step().kind);
    if (kind == shownStep_)
        return;
    shownStep_ = kind;
    // A return to idle is recorded but does not scroll.
    if (model_.step().kind == FlashModel::Step::Kind::idle)
        return;
    // After the panel has taken its new size.
    QTimer::singleShot(0, this, [this] { ensureWidgetVisible(status_, 0, 16); });
}

void FlashView::rebuildRows() {
    // Deleted later (a row may be the sender of the tap that got here), but
    // gone from the page now: a deferred delete waits for the outer event
    // loop, and the page must never show a card twice.
    // The keyboard focus stays on the card it was on.
    std::optional<std::string> focused;
    // Focus is remembered by the disk's device name, since the row objects are about to go.
    for (DiskRow* row : rows_)
        if (row->hasFocus())
            focused = row->disk().bsdName;
    // removeWidget and hide take each row off the page at once, and deleteLater frees it once
    // control is back in the event loop.
    for (DiskRow* row : rows_) {
        rowsLayout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    const std::vector<DiskInfo> listed = model_.listedDisks();
    emptyHint_->setVisible(listed.empty());
    for (const DiskInfo& disk : listed) {
        // Each row is built knowing whether its disk is the model's current selection.
        auto* row = new DiskRow(app_, model_, disk, model_.selection() == disk.bsdName, cardBox_);
        // The disk is captured by value, so a tap names the card the row was built for.
        connect(row, &DiskRow::tapped, this, [this, disk] { tapRow(disk); });
        connect(row, &DiskRow::stepRequested, this,
                [this, row](int direction) { stepFrom(row, direction); });
        rowsLayout_->addWidget(row);
        rows_.push_back(row);
        // Focus returns to the row with the same device name, if that disk is still listed.
        if (focused == disk.bsdName)
            row->setFocus(Qt::OtherFocusReason);
    }
}

void FlashView::stepFrom(DiskRow* from, int direction) {
    // To the next card that may be written, past the ones that may not; the
    // selection follows, as in a group of radio buttons.
    const auto at = std::find(rows_.begin(), rows_.end(), from);
    if (at == rows_.end())
        return;
    // For example, with rows A, B, C, D where B and C are refused, stepping from A with direction
    // +1 skips B and C and lands on D. Running past either end leaves focus and selection
    // unchanged.
    for (auto index = std::ptrdiff_t(at - rows_.begin()) + direction;
         index >= 0 && index < std::ptrdiff_t(rows_.size()); index += direction) {
        DiskRow* row = rows_[std::size_t(index)];
        if (row->isRefused())
            continue;
        row->setFocus(Qt::TabFocusReason);
        // tapRow still applies its own checks, so while a write runs the focus moves but the
        // selection does not.
        tapRow(row->disk());
        return;
    }
}

void FlashView::tapRow(const DiskInfo& disk) {
    // A disk the model gives a reason against, or any tap while busy, leaves the selection as it
    // was.
    if (model_.reason(disk) || model_.isBusy())
        return;
    model_.setSelection(disk.bsdName);
}

void FlashView::chooseFile() {
    // The chooser may answer after this view is gone; the QPointer is then null and the callback
    // does nothing.
    QPointer<FlashView> self(this);
    Dialogs::chooseFile(this, app_.text(chooserTitle),
                        {QStringLiteral("Disk images (*.img *.img.gz *.gz *.iso *.bin *.raw)"),
                         QStringLiteral("All files (*)")},
                        [self](std::optional<QString> path) {
                            // A cancelled chooser (no path) or an empty path keeps the current
                            // source.
                            if (!self || !path || path->isEmpty())
                                return;
                            self->model_.setSource(
                                FlashModel::Source::localFile(path->toStdString()));
                        });
}

void FlashView::showConfirmation() {
    // The model's confirming flag decides the dialog: at most one is open at a time, and it closes
    // when the flag clears.
    if (model_.confirming()) {
        if (!dialog_) {
            dialog_ = new WriteConfirmationDialog(app_, model_, this);
            // WA_DeleteOnClose makes closing the dialog also delete it.
            dialog_->setAttribute(Qt::WA_DeleteOnClose);
            dialog_->open();
        }
    } else if (dialog_) {
        WriteConfirmationDialog* open = dialog_;
        // The pointer is cleared before close(), because closing deletes the dialog.
        dialog_ = nullptr;
        open->close();
    }
}

} // namespace morvex
