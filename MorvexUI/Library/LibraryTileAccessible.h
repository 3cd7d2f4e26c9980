#pragma once

namespace morvex {

class LibraryGrid;

// The library grid's tiles are painted, not widgets, so screen readers learn
// of them from interfaces of our own: the grid is a list whose items are
// the tiles, each named after its app with the action "Play", holding the
// round play or quit button, the badge, the version line and the star with
// the words they show. Installed once, before the first widget is made.
void installLibraryAccessibility();

// Makes sure the grid is described so, also where Qt described it before
// (while the grid's constructor set its model); the end of its constructor.
void describeLibraryGrid(LibraryGrid& grid);

} // namespace morvex
