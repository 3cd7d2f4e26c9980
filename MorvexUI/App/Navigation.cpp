/*
 * Clears the Store query and path before switching the section, so a page picked during a search
 * or from a detail page shows at its root.
 */
#include "MorvexUI/App/Navigation.h"

#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"

namespace morvex {

void goToPage(AppModel& app, Page page) {
    StoreModel* store = app.storeModel();
    Q_ASSERT(store);
    store->setQuery(QString());
    store->setPath({});
    if (app.section() != page)
        app.setSection(page);
}

} // namespace morvex
