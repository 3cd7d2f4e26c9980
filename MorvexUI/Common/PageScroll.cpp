/*
 * Builds the page frame: the scroll area's widget is a canvas holding a column capped at
 * maxColumnWidth, which stacks the title and subtitle, the content and a final stretch. The
 * subtitle's colour is derived from the page palette and redone on each palette change, and canvas
 * resizes pass through eventFilter one fitting at a time.
 */
#include "MorvexUI/Common/PageScroll.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/PlainText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace morvex {

PageScroll::PageScroll(const QString& title, std::optional<QString> subtitle, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName("pageScroll");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* canvas = new QWidget;
    canvas->setObjectName("pageCanvas");
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    column->setMaximumWidth(maxColumnWidth);
    centring->addWidget(column, 1);

    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(36, 12, 36, 36);
    column_->setSpacing(32);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    title_ = new PlainLabel(title);
    title_->setObjectName("pageTitle");
    title_->setFont(largeTitleFont());
    title_->setWordWrap(true);
    title_->setAccessibleName(title);
    subtitle_ = new PlainLabel;
    subtitle_->setObjectName("pageSubtitle");
    subtitle_->setFont(title3Font());
    subtitle_->setWordWrap(true);
    header->addWidget(title_);
    header->addWidget(subtitle_);
    column_->addLayout(header);
    // The content is inserted at index 1, between the header and this stretch, so it sits under
    // the title with spare height below.
    column_->addStretch(1);
    // A nullopt hides the subtitle; an empty string shows an empty label.
    setSubtitle(std::move(subtitle));
    applyColours();
    // Set last, once the layout is built; the scroll area then watches the canvas's resizes
    // through eventFilter.
    setWidget(canvas);
}

void PageScroll::setTitle(const QString& title) {
    title_->setText(title);
    title_->setAccessibleName(title);
}

QString PageScroll::title() const {
    return title_->text();
}

void PageScroll::setSubtitle(std::optional<QString> subtitle) {
    subtitle_->setVisible(subtitle.has_value());
    subtitle_->setText(subtitle.value_or(QString()));
}

void PageScroll::setContent(QWidget* content) {
    if (content_) {
        column_->removeWidget(content_);
        // Deletion waits for the event loop, so a call made from the old content's own handler
        // still returns to a live widget.
        content_->deleteLater();
    }
    content_ = content;
    if (content_)
        column_->insertWidget(1, content_);
}

void PageScroll::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

bool PageScroll::eventFilter(QObject* watched, QEvent* event) {
    // Fitting the content to the viewport resizes it, which calls back here;
    // when its height follows its width and the scroll bar comes and goes
    // with it, that would go on without end. One fitting at a time.
    if (watched == widget() && event->type() == QEvent::Resize) {
        // A resize raised by the fitting itself reaches the widget but not the scroll area's
        // handling.
        if (fitting_)
            return false;
        fitting_ = true;
        const bool handled = QScrollArea::eventFilter(watched, event);
        fitting_ = false;
        return handled;
    }
    return QScrollArea::eventFilter(watched, event);
}

void PageScroll::applyColours() {
    QPalette palette = subtitle_->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(this->palette()));
    subtitle_->setPalette(palette);
}

} // namespace morvex
