/*
 * Builds the main window over a fresh model pointed at the test Store, waiting until the model is
 * idle before the window is built over it.
 */
#include "tests/ui/support/WindowFixture.h"

#include "MorvexUI/Common/Dialogs.h"

#include <QTest>

namespace morvex::test {

WindowFixture::WindowFixture(bool show) {
    environment["MORVEX_STORE_API"] = TestStore::onLocalhost(store.apiURL());
    Dialogs::clear();
    model = makeModel();
    waitIdle(*model);
    window = std::make_unique<RootView>(*model);
    if (show) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the main window was not exposed");
    }
}

WindowFixture::~WindowFixture() {
    // The window is released before the model it was built over, and the model is left idle before
    // it goes.
    window.reset();
    if (model)
        waitIdle(*model);
    model.reset();
    Dialogs::clear();
}

void WindowFixture::setLanguage(ProfileSettings::Language language) {
    model->setLanguage(language);
    waitFor([&] { return model->settings().language == language; });
}

} // namespace morvex::test
