#pragma once

#include "MorvexCore/Library/ProfileSettings.h"

#include <QPalette>

namespace morvex {

// The launcher's own colours on the Fusion style.
QPalette lightPalette();
QPalette darkPalette();

// Whether the desktop asks for dark colours: the XDG desktop portal's
// org.freedesktop.appearance color-scheme (1 prefers dark). Asked once per run
// with a short timeout; light where no portal answers.
bool desktopPrefersDark();

// The palette an appearance setting stands for ("system" follows the desktop).
QPalette paletteFor(ProfileSettings::Appearance appearance);

// Puts the Fusion style and the appearance's palette on the whole application.
// Does nothing before the application object exists.
void applyAppearance(ProfileSettings::Appearance appearance);

// Whether the application's current palette is a dark one.
bool isDarkPalette(const QPalette& palette);

// The colour of secondary text (captions, subtitles): the text colour
// softened towards the window colour.
QColor secondaryTextColor(const QPalette& palette);

} // namespace morvex
