#pragma once

#include "MorvexUI/App/MorvexScene.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/ModelFixture.h"

#include <memory>

namespace morvex::test {

// The launcher as the program starts it, on a fresh data root whose Store is
// a local test server and whose card list is a fake. The scene is made only
// when asked, so that a test can first prepare the data root.
struct SceneFixture : ModelFixture {
    SceneFixture();
    ~SceneFixture();

    // Makes the scene and waits until its model is idle; the window stays hidden.
    MorvexScene& make();
    // Makes the scene and shows its window.
    MorvexScene& start();

    TestStore store;
    std::unique_ptr<MorvexScene> scene;
};

} // namespace morvex::test
