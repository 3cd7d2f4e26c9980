/*
 * Lays out a shelf's title on the left and, when a callback is given, a flat link button at the
 * far end, both on the text baseline; clicking the button calls the callback.
 */
#include "MorvexUI/Common/ShelfHeader.h"

#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace morvex {

ShelfHeader::ShelfHeader(const QString& title, const QString& seeAllText,
                         std::function<void()> seeAll, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    title_ = new PlainLabel(title);
    title_->setObjectName("shelfTitle");
    title_->setFont(title2Font());
    title_->setAccessibleName(title);
    row->addWidget(title_, 0, Qt::AlignBaseline);
    row->addStretch(1);
    // An empty std::function makes no button, so seeAll_ stays nullptr.
    if (seeAll) {
        seeAll_ = new QPushButton(seeAllText);
        seeAll_->setObjectName("seeAll");
        seeAll_->setFlat(true);
        seeAll_->setCursor(Qt::PointingHandCursor);
        // Named as it reads; which shelf it opens is in the description.
        seeAll_->setAccessibleDescription(title);
        // The link colour comes from the palette; the underline is the focus cue of a borderless
        // button.
        seeAll_->setStyleSheet(
            "QPushButton { color: palette(link); border: none; padding: 2px 4px; }"
            "QPushButton:focus { text-decoration: underline; }");
        // The lambda holds its own copy of the callback, which outlives the constructor's
        // argument.
        connect(seeAll_, &QPushButton::clicked, this, [seeAll] { seeAll(); });
        row->addWidget(seeAll_, 0, Qt::AlignBaseline);
    }
}

} // namespace morvex
