#pragma once

namespace morvex {

// Tells Qt how the launcher's own widgets appear to screen readers. Called
// once before the first widget is made: Qt keeps the first description it
// makes of a widget, and a screen reader may be listening from the start.
void installAccessibility();

} // namespace morvex
