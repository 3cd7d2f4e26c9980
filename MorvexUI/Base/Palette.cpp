/*
 * Derives appearance decisions from a palette's window and text colours.
 */
#include "MorvexUI/Base/Palette.h"

namespace morvex {

bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor secondaryTextColor(const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    // 62% text, 38% window, in integer division: black on white gives (0·62 + 255·38) / 100 = 96
    // per channel.
    const auto mix = [](int a, int b) { return (a * 62 + b * 38) / 100; };
    return QColor(mix(text.red(), window.red()), mix(text.green(), window.green()),
                  mix(text.blue(), window.blue()));
}

} // namespace morvex
