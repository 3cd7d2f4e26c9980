#pragma once

#include "MorvexUI/Model/AppModel.h"
#include "tests/ui/support/StoreFixture.h"

#include <QSize>
#include <QWidget>
#include <memory>

namespace morvex::test {

// One page over a model on a fresh data root whose Store is the test Store:
// questions are answered in advance, reveals and web pages only recorded, and
// the page is shown offscreen. Tests set up the root and the environment
// first, then call open().
class PageFixtureBase : public StoreFixture {
public:
    PageFixtureBase();
    ~PageFixtureBase();

    std::unique_ptr<AppModel> model;

protected:
    // Makes the model and waits until its start-up work is done.
    AppModel& startModel();
    // Shows the page at the size and waits until it and the model are settled.
    void showPage(QWidget& page, QSize size);
};

// The page, a member of the derived class, goes before the model it shows.
template <class View> class PageFixture : public PageFixtureBase {
public:
    View& open(QSize size) {
        view = std::make_unique<View>(startModel());
        showPage(*view, size);
        return *view;
    }

    std::unique_ptr<View> view;
};

} // namespace morvex::test
