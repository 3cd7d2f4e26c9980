/*
 * Shows one disk as a selectable row: a radio mark, a drive icon, a title with size, a detail line
 * of volume names and any refusal reason, and an orange warning for large disks. refresh rebuilds
 * every text, pixmap and colour from the FlashModel's reason and the app's texts, and runs again
 * when protected disks, settings or the palette change. Mouse, keyboard and screen-reader presses
 * all emit tapped; arrow keys emit stepRequested with -1 or 1. The selected state is fixed at
 * construction.
 */
#include "MorvexUI/Flash/DiskRow.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/AccessibleElement.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"

#include <QAccessible>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace morvex {

namespace {

const LocalizedText refusalPrefix{"cannot be written: ", "不可写入：", "書き込み不可：",
                                  "不可寫入："};
const LocalizedText largeMarker{"Over 256 GB", "超过 256 GB", "256 GB超", "超過 256 GB"};
// A fixed orange, the same in light and dark appearances.
const QColor orange(0xF0, 0x8C, 0x00);

QString joined(const std::vector<std::string>& names, const QString& separator) {
    QStringList parts;
    for (const std::string& name : names)
        parts.append(QString::fromStdString(name));
    return parts.join(separator);
}

} // namespace

DiskRow::DiskRow(AppModel& app, FlashModel& model, DiskInfo disk, bool selected, QWidget* parent)
    : QWidget(parent), app_(app), model_(model), disk_(std::move(disk)), selected_(selected) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(12);
    row->setContentsMargins(6, 6, 6, 6);
    mark_ = new PlainLabel(this);
    icon_ = new PlainLabel(this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new PlainLabel(this);
    title_->setFont(headlineFont());
    detail_ = new PlainLabel(this);
    detail_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    markerIcon_ = new PlainLabel(this);
    marker_ = new PlainLabel(this);
    marker_->setFont(captionFont());
    row->addWidget(mark_);
    row->addWidget(icon_);
    row->addLayout(texts, 1);
    auto* markerRow = new QHBoxLayout;
    markerRow->setSpacing(4);
    markerRow->addWidget(markerIcon_);
    markerRow->addWidget(marker_);
    row->addLayout(markerRow);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // One button for screen readers, said with the row's own words.
    AccessibleElement* element = AccessibleElement::of(this);
    element->setRole(QAccessible::Button);
    element->setFoldsChildren(true);
    element->setSelected(selected_);
    // The screen reader's press emits the same tapped as a click.
    element->setActions({{QAccessibleActionInterface::pressAction(), [this] { emit tapped(); }}});

    // Both signals can change the refusal reason or the texts shown, so the whole row is rebuilt.
    connect(&model_, &FlashModel::protectedDisksChanged, this, &DiskRow::refresh);
    connect(&app_, &AppModel::settingsChanged, this, &DiskRow::refresh);
    refresh();
}

bool DiskRow::isRefused() const {
    return model_.reason(disk_).has_value();
}

QString DiskRow::titleText() const {
    return QString::fromStdString(disk_.displayName()) + QStringLiteral(" · ") +
           app_.localizer().formatBytes(disk_.size);
}

// Example: volumes {"A", "B"} with reason "busy" give "A, B · " then the prefix and "busy"; no
// volumes and no reason give an empty text.
QString DiskRow::detail(const DiskInfo& disk, const std::optional<std::string>& reason,
                        const QString& prefix) {
    QStringList parts;
    if (!disk.volumeNames().empty())
        parts.append(joined(disk.volumeNames(), QStringLiteral(", ")));
    if (reason)
        parts.append(prefix + QString::fromStdString(*reason));
    return parts.join(QStringLiteral(" · "));
}

QString DiskRow::detailText() const {
    return detail(disk_, model_.reason(disk_), app_.text(refusalPrefix));
}

bool DiskRow::showsLargeMarker() const {
    // Refused rows hide the marker; their reason says more.
    return !isRefused() && disk_.isLarge();
}

void DiskRow::refresh() {
    const bool refused = isRefused();
    const QPalette& colours = palette();
    // The mark is greyed on refused rows, highlighted otherwise.
    const QColor tint = refused ? secondaryTextColor(colours) : colours.color(QPalette::Highlight);
    mark_->setPixmap(symbolPixmap(selected_ ? "largecircle.fill.circle" : "circle", 18, tint,
                                  devicePixelRatioF()));
    // Compares optionals, so a disk with no protocol name counts as not SD.
    const bool sd = disk_.protocolName == std::optional<std::string>("Secure Digital");
    icon_->setPixmap(symbolPixmap(sd ? "sdcard.fill" : "externaldrive.fill", 26,
                                  secondaryTextColor(colours), devicePixelRatioF()));
    title_->setText(titleText());
    detail_->setText(detailText());
    QPalette secondary = detail_->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(colours));
    detail_->setPalette(secondary);
    marker_->setVisible(showsLargeMarker());
    markerIcon_->setVisible(showsLargeMarker());
    markerIcon_->setPixmap(
        symbolPixmap("exclamationmark.triangle", 12, orange, devicePixelRatioF()));
    marker_->setText(app_.text(largeMarker));
    QPalette warn = marker_->palette();
    warn.setColor(QPalette::WindowText, orange);
    marker_->setPalette(warn);
    // setGraphicsEffect deletes the effect installed before, so repeated refreshes keep one;
    // refused rows are dimmed to 0.55.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(refused ? 0.55 : 1.0);
    setGraphicsEffect(effect);
    setAccessibleName(titleText());
    QStringList more;
    if (!detailText().isEmpty())
        more << detailText();
    if (showsLargeMarker())
        more << marker_->text();
    // The description joins the detail and the marker text with ", "; an empty detail is left out.
    setAccessibleDescription(more.join(QStringLiteral(", ")));
}

void DiskRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit tapped();
        return;
    case Qt::Key_Up:
    case Qt::Key_Left:
        emit stepRequested(-1);
        return;
    case Qt::Key_Down:
    case Qt::Key_Right:
        emit stepRequested(1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void DiskRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Repaints so paintEvent adds or removes the focus ring.
    update();
}

void DiskRow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void DiskRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // A 2-pixel pen inset by 1 keeps the whole ring inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

void DiskRow::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release inside the row counts, so dragging off before releasing taps nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
    QWidget::mouseReleaseEvent(event);
}

void DiskRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

} // namespace morvex
