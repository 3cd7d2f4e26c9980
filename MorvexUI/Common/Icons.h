#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace morvex {

// Our monochrome symbols live in the resource as ":/icons/<symbol>.svg", named
// after the symbol names the views use ("star", "sdcard.fill"). They are drawn
// in one colour, so each use tints them: to the palette's text colours for the
// icon modes, or to one given colour.

bool hasSymbol(const QString& symbol);

// The symbol in the application palette's window-text colour (disabled text
// colour when disabled, highlighted-text colour when selected), read each time
// it is drawn, so it follows a change of appearance. Sharp at every size.
QIcon symbolIcon(const QString& symbol);
// The symbol in one colour for every mode.
QIcon symbolIcon(const QString& symbol, const QColor& color);

// The program's own icon (the window's, the update prompt's, the Updates page's).
QIcon programIcon();

// The symbol drawn at `side` device-independent pixels for the given pixel ratio.
QPixmap symbolPixmap(const QString& symbol, int side, const QColor& color,
                     qreal devicePixelRatio = 1.0);

} // namespace morvex
