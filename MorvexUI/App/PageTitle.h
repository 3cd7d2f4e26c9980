#pragma once

#include "MorvexUI/Base/Localizer.h"
#include "MorvexUI/Model/Page.h"

#include <QString>

namespace morvex {

// A page's name as the sidebar, the Go menu and the page header show it.
QString pageTitle(const Localizer& l, Page page);
// The symbol of the page's sidebar row.
QString pageSymbol(Page page);

} // namespace morvex
