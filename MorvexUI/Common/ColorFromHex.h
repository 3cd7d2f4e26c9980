#pragma once

#include <QColor>
#include <QString>
#include <optional>

namespace morvex {

// A manifest or Store colour text "#RRGGBB" as an sRGB colour; nothing for
// any other text. The six characters after "#" are read as one hexadecimal
// number, so a leading "+" is taken ("#+3A7BD" is 0x3A7BD).
std::optional<QColor> colorFromHex(const std::optional<QString>& text);

// colorFromHex, or the palette's accent colour when that gives nothing.
QColor colorOrAccent(const std::optional<QString>& text);

} // namespace morvex
