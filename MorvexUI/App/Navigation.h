#pragma once

#include "MorvexUI/Model/Page.h"

namespace morvex {

class AppModel;

// Shows a page the way the sidebar, the Go menu and the profile menu all do:
// the Store search is cleared, any Store detail pages close, and the section
// changes when it is another page.
void goToPage(AppModel& app, Page page);

} // namespace morvex
