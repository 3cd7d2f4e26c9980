/*
 * Sets up and tears down one offscreen page test. Dialog answers and recorded desktop actions are
 * cleared at both ends. `startModel` and `showPage` wait for the model to go idle, and teardown
 * waits again before killing apps and dropping the model.
 */
#include "tests/ui/support/PageFixture.h"

#include "MorvexUI/Common/Desktop.h"
#include "MorvexUI/Common/Dialogs.h"

#include <QTest>

namespace morvex::test {

PageFixtureBase::PageFixtureBase() {
    Dialogs::clear();
    Desktop::setRecording(true);
    Desktop::clearRecorded();
}

PageFixtureBase::~PageFixtureBase() {
    if (model)
        waitIdle(*model);
    // Started apps are killed while the model still exists, before `model.reset()`.
    killRunningApps();
    model.reset();
    Dialogs::clear();
    Desktop::clearRecorded();
}

AppModel& PageFixtureBase::startModel() {
    model = makeModel();
    waitIdle(*model);
    return *model;
}

void PageFixtureBase::showPage(QWidget& page, QSize size) {
    page.resize(size);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page))
        qWarning("the page was not exposed");
    waitIdle(*model);
}

} // namespace morvex::test
