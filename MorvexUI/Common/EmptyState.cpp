#include "MorvexUI/Common/EmptyState.h"

#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/Palette.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace morvex {

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& message,
                       QWidget* action, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    setObjectName("emptyState");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(40, 40, 40, 40);
    stack->setSpacing(10);
    stack->addStretch(1);
    image_ = new QLabel;
    image_->setAlignment(Qt::AlignCenter);
    stack->addWidget(image_, 0, Qt::AlignHCenter);
    title_ = new QLabel(title);
    title_->setObjectName("emptyStateTitle");
    title_->setFont(systemFont(title3Font().pixelSize(), QFont::Bold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    stack->addWidget(title_, 0, Qt::AlignHCenter);
    message_ = new QLabel(message);
    message_->setObjectName("emptyStateMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setMaximumWidth(380);
    stack->addWidget(message_, 0, Qt::AlignHCenter);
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
