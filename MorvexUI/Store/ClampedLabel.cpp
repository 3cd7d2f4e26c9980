#include "MorvexUI/Store/ClampedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>
#include <algorithm>
#include <vector>

namespace morvex {

namespace {

// The most UTF-16 units that `lines` lines `width` pixels wide can show: no
// character that takes room is narrower than a pixel. A longer text (a Store
// description may be tens of thousands of letters without a space) is cut
// to this before it is laid out, so its length costs nothing.
qsizetype visibleBound(int lines, int width) {
    return qsizetype(lines) * (qsizetype(std::max(width, 1)) + 2) * 2;
}

// The start of a text, at most `size` units long, without splitting a surrogate pair.
QStringView startOf(const QString& text, qsizetype size) {
    if (size >= text.size())
        return text;
    if (size > 0 && text.at(size - 1).isHighSurrogate())
        --size;
    return QStringView(text).left(size);
}

} // namespace

ClampedLabel::ClampedLabel(const QString& text, int lines, QWidget* parent)
    : PlainLabel(parent), full_(text), lines_(std::max(1, lines)) {
    setWordWrap(lines_ > 1);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(lines_ > 1);
    setSizePolicy(policy);
    setAccessibleName(text);
    refit();
}

void ClampedLabel::setFullText(const QString& text) {
    if (text == full_) {
        return;
    }
    full_ = text;
    clampedWidth_ = -1;
    setAccessibleName(text);
    refit();
    updateGeometry();
}

void ClampedLabel::setColor(const QColor& color) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    colours.setColor(QPalette::Text, color);
    setPalette(colours);
}

QSize ClampedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ClampedLabel::sizeHint() const {
    QFontMetrics metrics(font());
    int width =
        metrics.horizontalAdvance(startOf(full_, visibleBound(1, widestHint)).toString()) + 2;
    if (lines_ == 1) {
        return {width, metrics.height()};
    }
    return {std::min(width, 400), heightForWidth(std::min(width, 400))};
}

int ClampedLabel::heightForWidth(int width) const {
    QFontMetrics metrics(font());
    if (lines_ == 1 || full_.isEmpty()) {
        return metrics.height();
    }
    width = std::max(width, 1);
    return metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, clamped(width))
        .height();
}

int ClampedLabel::lineCount(const QString& text, int width) const {
    // Broken into lines as the label draws it: at word boundaries.
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++count;
    }
    layout.endLayout();
    return count;
}

QString ClampedLabel::clamped(int width) const {
    // Wrapped text that needs more lines than allowed keeps whole words and
    // ends the last line with an ellipsis. Lines are counted rather than
    // measured: a line's height varies with the fonts its characters take.
    if (width == clampedWidth_) {
        return clamped_;
    }
    QString text = full_;
    const QStringView shown = startOf(full_, visibleBound(lines_, width));
    const bool tooLong = shown.size() < full_.size();
    if (tooLong || lineCount(text, width) > lines_) {
        // The shorter texts to try, longest first: the part that can show at
        // all, then cuts at each space from the end, then letter by letter
        // within the first word. The longest that fits is found by halving,
        // so a long text without spaces costs a few layouts, not one per letter.
        std::vector<QStringView> shorter;
        if (tooLong)
            shorter.push_back(shown);
        QStringView rest = shown;
        bool letters = false;
        while (!rest.isEmpty()) {
            const qsizetype cut = letters ? -1 : rest.lastIndexOf(u' ', rest.size() - 2);
            letters = cut <= 0;
            rest = (cut > 0 ? rest.left(cut) : rest.left(rest.size() - 1)).trimmed();
            shorter.push_back(rest);
        }
        std::size_t low = 0;
        std::size_t high = shorter.size() - 1; // the empty text, which always ends the search
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (lineCount(shorter[middle].toString() + QChar(0x2026), width) <= lines_)
                high = middle;
            else
                low = middle + 1;
        }
        text = shorter[low].toString() + QChar(0x2026);
    }
    clampedWidth_ = width;
    clamped_ = text;
    return text;
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ClampedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        clampedWidth_ = -1;
        refit();
    }
}

void ClampedLabel::refit() {
    const int width = std::max(this->width(), 1);
    if (lines_ == 1) {
        const QStringView shown = startOf(full_, visibleBound(1, width));
        const QString text = shown.size() < full_.size() ? shown.toString() + QChar(0x2026) : full_;
        setText(QFontMetrics(font()).elidedText(text, Qt::ElideRight, width));
        return;
    }
    const QString text = clamped(width);
    if (text != this->text()) {
        setText(text);
    }
}

} // namespace morvex
