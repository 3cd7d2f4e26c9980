#pragma once

#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexUI/Model/Page.h"

class QWidget;

namespace morvex {

class AppModel;

// The page views the main window shows, built anew each time a page is shown
// (a page's own state starts fresh). Each page's view is made here; a page
// without a view yet shows an empty frame with its title.
namespace Pages {

QWidget* make(AppModel& app, Page page);
// Shown in place of any page while the Store search holds text.
QWidget* makeSearchResults(AppModel& app);
// One Store item's page, opened on top of the current page.
QWidget* makeStoreDetail(AppModel& app, const StoreSummary& item);

} // namespace Pages

} // namespace morvex
