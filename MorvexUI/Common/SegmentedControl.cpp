/*
 * Lays checkable push buttons side by side in an exclusive QButtonGroup, so checking one unchecks
 * the rest; after each toggle, palette change or added segment, applyColours gives the checked
 * button the highlight colours.
 */
#include "MorvexUI/Common/SegmentedControl.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>

namespace morvex {

SegmentedControl::SegmentedControl(QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_->setExclusive(true);
    // Fires for the button being unchecked as well, so the old choice loses its fill.
    connect(group_, &QButtonGroup::idToggled, this, [this] { applyColours(); });
}

QPushButton* SegmentedControl::addSegment(const QString& objectName, int id) {
    auto* button = new QPushButton(this);
    button->setObjectName(objectName);
    button->setCheckable(true);
    // Keeps Enter in a dialog from pressing a segment.
    button->setAutoDefault(false);
    group_->addButton(button, id);
    layout()->addWidget(button);
    applyColours();
    return button;
}

void SegmentedControl::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void SegmentedControl::applyColours() {
    // The buttons' own palettes only ever change the chosen one; the others
    // keep following the page's.
    for (QAbstractButton* button : group_->buttons()) {
        QPalette colours;
        if (button->isChecked()) {
            colours.setColor(QPalette::Button, palette().color(QPalette::Highlight));
            colours.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
        }
        button->setPalette(colours);
    }
}

} // namespace morvex
