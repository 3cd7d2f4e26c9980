#pragma once

#include <QFont>

namespace morvex {

// The type sizes the pages share, in device-independent pixels, on the
// application's font family.
QFont systemFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
QFont largeTitleFont(); // page titles
QFont title2Font();     // shelf headers
QFont title3Font();     // subtitles, empty-state titles
QFont headlineFont();   // emphasized row text
QFont bodyFont();
QFont captionFont();

} // namespace morvex
