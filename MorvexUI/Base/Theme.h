#pragma once

#include "MorvexCore/Library/ProfileSettings.h"

#include <QPalette>

namespace morvex {

// The Fusion style with a light and a dark palette of our own. "System"
// follows the desktop's colour scheme (the XDG desktop portal's
// org.freedesktop.appearance color-scheme), light where no portal answers.
namespace Theme {

QPalette lightPalette();
QPalette darkPalette();

// Sets the application's style and palette; nothing when no QApplication exists.
void apply(ProfileSettings::Appearance appearance);

// The palette that apply() gives for a setting, with the desktop's scheme as last read.
QPalette paletteFor(ProfileSettings::Appearance appearance);

} // namespace Theme

} // namespace morvex
