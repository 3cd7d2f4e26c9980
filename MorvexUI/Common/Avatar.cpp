/*
 * Draws a profile's avatar as a circle in a hue derived from its id, with initials from its shown
 * name; both are static helpers the widget recomputes on every paint.
 */
#include "MorvexUI/Common/Avatar.h"

#include "MorvexUI/Common/Fonts.h"

#include <QPainter>

namespace morvex {
namespace {

// The first `count` user-perceived characters would need a grapheme walk;
// whole code points are close enough for initials.
QString leadingCodePoints(const QString& text, int count) {
    QString result;
    int taken = 0;
    // taken counts code points: a high surrogate with a following unit takes two units, a trailing
    // lone one just one.
    for (int i = 0; i < text.size() && taken < count; ++taken) {
        const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        result += text.mid(i, length);
        i += length;
    }
    return result;
}

} // namespace

Avatar::Avatar(const QString& profileID, const QString& shownName, int size, QWidget* parent)
    : QWidget(parent), profileID_(profileID), shownName_(shownName), size_(size) {
    setFixedSize(size, size);
}

void Avatar::setProfile(const QString& profileID, const QString& shownName) {
    profileID_ = profileID;
    shownName_ = shownName;
    update();
}

double Avatar::hue(const QString& profileID) {
    unsigned value = 0;
    for (const char32_t scalar : profileID.toUcs4())
        value = (value * 31 + unsigned(scalar)) % 360;
    return value / 360.0;
}

QString Avatar::initials(const QString& shownName) {
    // Runs of spaces yield no empty words: "Ada  Lovelace" gives "AL", "ada" gives "AD", an empty
    // name gives "".
    const QStringList words = shownName.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2)
        return leadingCodePoints(shownName, 2).toUpper();
    return (leadingCodePoints(words[0], 1) + leadingCodePoints(words[1], 1)).toUpper();
}

void Avatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0.5, 0.5, size_ - 1, size_ - 1);
    const double h = hue(profileID_);
    QLinearGradient gradient(circle.topLeft(), circle.bottomLeft());
    // One hue, lighter and less saturated at the top, darker at the bottom.
    gradient.setColorAt(0, QColor::fromHsvF(float(h), 0.55f, 0.75f));
    gradient.setColorAt(1, QColor::fromHsvF(float(h), 0.7f, 0.5f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(circle);
    painter.setPen(Qt::white);
    painter.setFont(systemFont(size_ * 0.4, QFont::DemiBold));
    painter.drawText(circle, Qt::AlignCenter, initials());
}

} // namespace morvex
