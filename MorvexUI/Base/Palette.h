#pragma once

#include <QColor>
#include <QPalette>

namespace morvex {

// Whether a palette is a dark one (its window colour is dark).
bool isDarkPalette(const QPalette& palette);

// The colour of secondary text (captions, subtitles): the text colour
// softened towards the window colour.
QColor secondaryTextColor(const QPalette& palette);

} // namespace morvex
