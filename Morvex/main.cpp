#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexUI/App/MorvexScene.h"
#include "MorvexUI/App/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

using namespace morvex;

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
    scene.listen(instance);
    scene.showWindow();
    scene.open(files);
    return app.exec();
}
