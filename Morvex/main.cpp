#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexUI/App/MorvexScene.h"
#include "MorvexUI/App/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#ifdef MORVEX_TEST_RELEASE_KEY
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexUI/App/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"
#endif

using namespace morvex;

#ifdef MORVEX_TEST_RELEASE_KEY
// Only in the test build of the program, which is never packaged for users:
// it trusts the tests' own release key and takes every offered update as if
// the user had pressed "Install and Relaunch".
static void trustTheTestKey(UpdateModel& updates) {
    UpdateModel::Services services = updates.services();
    if (services.feed)
        services.feed = std::make_shared<const UpdateFeed>(
            services.feed->url(), services.feed->releases(), MORVEX_TEST_RELEASE_KEY);
    services.requirement =
        UpdateInstaller::requirementFor(TrustedKeys::bundleIdentifier, MORVEX_TEST_RELEASE_KEY);
    updates.setServices(std::move(services));
    QObject::connect(
        &updates, &UpdateModel::promptChanged, &updates,
        [&updates] {
            if (updates.prompt())
                updates.downloadAndInstall(*updates.prompt());
        },
        Qt::QueuedConnection);
}
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("morvex");
    QApplication::setApplicationDisplayName("Morvex");
    QApplication::setDesktopFileName("io.morvex.launcher");
    QApplication::setQuitOnLastWindowClosed(false);

    // Package files given by the desktop, as absolute paths.
    QStringList files;
    bool quit = false;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == "--quit")
            quit = true;
        else
            files << QFileInfo(argument).absoluteFilePath();
    }

    const DataRoot::Environment environment = DataRoot::processEnvironment();
    const QString root = QString::fromStdString(DataRoot(environment).url().string());
    SingleInstance instance(root);
    if (quit)
        return instance.handOff({}, SingleInstance::Request::quit) ? 0 : 1;
    // A launcher runs already for this data root: it takes the files and
    // comes to the front.
    if (instance.handOff(files))
        return 0;
    instance.listen();

    MorvexScene scene(environment);
#ifdef MORVEX_TEST_RELEASE_KEY
    trustTheTestKey(*scene.model().updateModel());
#endif
    scene.listen(instance);
    scene.showWindow();
    scene.open(files);
    return app.exec();
}
