#pragma once

#include "MorvexUI/App/Localizer.h"
#include "MorvexUI/App/Page.h"

#include <QString>

namespace morvex {

// A page's name as the sidebar, the Go menu and the page header show it.
QString pageTitle(const Localizer& l, Page page);
// The symbol of the page's sidebar row.
QString pageSymbol(Page page);

} // namespace morvex
