#pragma once

#include "MorvexUI/App/RootView.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/ModelFixture.h"

#include <memory>

namespace morvex::test {

// The main window over a model on a fresh data root, talking to a test Store
// that knows no items (every Store request gets a 404), shown offscreen.
struct WindowFixture : ModelFixture {
    explicit WindowFixture(bool show = true);
    ~WindowFixture();

    TestStore store;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<RootView> window;

    // Sets the UI language and waits until the window speaks it.
    void setLanguage(ProfileSettings::Language language);
};

} // namespace morvex::test
