/*
 * Installs accessible descriptions for shared elements first, then for library tiles.
 */
#include "MorvexUI/App/Accessibility.h"

#include "MorvexUI/Common/AccessibleElement.h"
#include "MorvexUI/Library/LibraryTileAccessible.h"

namespace morvex {

void installAccessibility() {
    AccessibleElement::install();
    installLibraryAccessibility();
}

} // namespace morvex
