#include "MorvexUI/Common/EmptyState.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace morvex {
namespace {

// The widest the message runs before it wraps.
constexpr int messageWidth = 380;

// Holds the message centred, as wide as the room allows up to messageWidth,
// and as high as its wrapped lines need at that width. A box layout asks a
// word-wrapped label for its height at the whole width it offers, so a label
// placed with an alignment, or held narrower, would get too few lines.
class MessageFrame : public QWidget {
public:
    explicit MessageFrame(QLabel* message) : message_(message) {
        message_->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override {
        return message_->heightForWidth(qMin(width, messageWidth));
    }

    QSize sizeHint() const override {
        const int width =
            qMin(message_->fontMetrics().horizontalAdvance(message_->text()) + 2, messageWidth);
        return {width, heightForWidth(width)};
    }

    QSize minimumSizeHint() const override {
        const int width = qMin(message_->minimumSizeHint().width(), messageWidth);
        return {width, heightForWidth(width)};
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const int width = qMin(this->width(), messageWidth);
        message_->setGeometry((this->width() - width) / 2, 0, width, height());
    }

private:
    QLabel* message_;
};

} // namespace

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& message,
                       QWidget* action, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    setObjectName("emptyState");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(40, 40, 40, 40);
    stack->setSpacing(10);
    stack->addStretch(1);
    image_ = new PlainLabel;
    image_->setAlignment(Qt::AlignCenter);
    stack->addWidget(image_, 0, Qt::AlignHCenter);
    // The wrapped texts take the whole width and centre their lines in it.
    title_ = new PlainLabel(title);
    title_->setObjectName("emptyStateTitle");
    title_->setFont(systemFont(title3Font().pixelSize(), QFont::Bold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    stack->addWidget(title_);
    message_ = new PlainLabel(message);
    message_->setObjectName("emptyStateMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    stack->addWidget(new MessageFrame(message_));
    if (action) {
        stack->addSpacing(4);
        stack->addWidget(action, 0, Qt::AlignHCenter);
    }
    stack->addStretch(1);
    setAccessibleName(title);
    setAccessibleDescription(message);
    applyColours();
}

void EmptyState::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void EmptyState::applyColours() {
    const QColor secondary = secondaryTextColor(palette());
    image_->setPixmap(symbolPixmap(symbol_, 42, secondary, devicePixelRatioF()));
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, secondary);
    message_->setPalette(palette);
}

} // namespace morvex
