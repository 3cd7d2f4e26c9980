#pragma once

#include <QString>

namespace morvex {

// The four literal translations of one user text, side by side where the text
// is used. Named fields keep the order from ever being mixed up.
struct LocalizedText {
    QString en;
    QString zhHans;
    QString ja;
    QString zhHant;
};

} // namespace morvex
