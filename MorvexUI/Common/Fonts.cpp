/*
 * Builds each shared font from the application font, changing only its pixel size and weight.
 */
#include "MorvexUI/Common/Fonts.h"

#include <QGuiApplication>

namespace morvex {

QFont systemFont(qreal pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // Pixel sizes are whole numbers: a fractional size such as 12.5 rounds to 13.
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

QFont largeTitleFont() {
    return systemFont(34, QFont::Bold);
}
QFont title2Font() {
    return systemFont(22, QFont::Bold);
}
QFont title3Font() {
    return systemFont(19);
}
QFont headlineFont() {
    return systemFont(13, QFont::DemiBold);
}
QFont bodyFont() {
    return systemFont(13);
}
QFont captionFont() {
    return systemFont(11);
}

} // namespace morvex
