/*
 * Parses "#RRGGBB" colour text by hand, falling back to the application's accent colour when it
 * does not parse.
 */
#include "MorvexUI/Common/ColorFromHex.h"

#include <QGuiApplication>
#include <QPalette>

namespace morvex {

std::optional<QColor> colorFromHex(const std::optional<QString>& text) {
    // Null, wrong length or a missing '#' give nothing before any digit is read.
    if (!text || text->size() != 7 || !text->startsWith(u'#'))
        return std::nullopt;
    QStringView digits = QStringView(*text).mid(1);
    if (digits.startsWith(u'+'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : digits) {
        const int digit = c >= u'0' && c <= u'9'   ? c.unicode() - u'0'
                          : c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                                   : -1;
        if (digit < 0)
            return std::nullopt;
        // Each character adds one hex digit, e.g. "#3A7BD2" builds 0x3A7BD2, split into red 0x3A,
        // green 0x7B, blue 0xD2.
        value = value * 16 + quint32(digit);
    }
    return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

QColor colorOrAccent(const std::optional<QString>& text) {
    if (auto color = colorFromHex(text))
        return *color;
    // Read from the application palette at call time, so it follows the palette applyAppearance
    // set.
    return QGuiApplication::palette().color(QPalette::Highlight);
}

} // namespace morvex
