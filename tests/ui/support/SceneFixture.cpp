/*
 * Starts the full launcher scene against a local test Store. The constructor redirects the Store
 * address; `make` builds the scene, attaches the offline flash model and waits for idle; `start`
 * also shows the window.
 */
#include "tests/ui/support/SceneFixture.h"

#include "MorvexUI/App/RootView.h"

#include <QTest>

namespace morvex::test {

SceneFixture::SceneFixture() {
    // Overrides the closed-port default that the base constructor set, which is why it runs in
    // this body.
    environment["MORVEX_STORE_API"] = TestStore::onLocalhost(store.apiURL());
}

SceneFixture::~SceneFixture() {
    // Waits only if a scene was made, so background work settles before the members are destroyed.
    if (scene)
        waitIdle(scene->model());
}

MorvexScene& SceneFixture::make() {
    scene = std::make_unique<MorvexScene>(environment);
    scene->model().setFlashModel(makeFlashModel(scene->model()));
    waitIdle(scene->model());
    return *scene;
}

MorvexScene& SceneFixture::start() {
    make();
    scene->showWindow();
    if (!QTest::qWaitForWindowExposed(&scene->window()))
        qWarning("the main window was not exposed");
    return *scene;
}

} // namespace morvex::test
