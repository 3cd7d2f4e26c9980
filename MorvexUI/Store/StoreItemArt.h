#pragma once

#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexUI/Common/AppIcon.h"
#include "MorvexUI/Common/CoverArt.h"

class QLabel;
class QWidget;

namespace morvex::StoreItemArt {

// The cover of a Store item. With `iconOnlyWithoutCover` the icon is drawn
// on the cover only when the item has no cover image; otherwise always.
CoverArt::Source cover(const StoreSummary& item, bool iconOnlyWithoutCover, int iconSize);
AppIcon::Source icon(const StoreSummary& item);

// Text in the palette's secondary style, following appearance changes.
void makeSecondary(QLabel* label);
// White text at the given opacity, for the dark header cards.
void makeWhite(QLabel* label, qreal opacity);
// Clips the widget (and the children drawing to its edges) to a rounded
// rectangle, kept as the widget changes size.
void clipRounded(QWidget* widget, qreal radius);

} // namespace morvex::StoreItemArt
