// Serves the sample catalogue on the test Store at 127.0.0.1 for looking at
// the launcher without the internet (scripts/run --demo): games and apps with
// icons, covers and screenshots drawn here and real packages for this
// computer. Prints the Store API base on the first line of its output, then
// serves until it gets SIGINT or SIGTERM.

#include "tests/ui/support/StoreFixture.h"

#include <QGuiApplication>
#include <csignal>
#include <cstdio>

using namespace morvex::test;

int main(int argc, char** argv) {
    // The pictures are drawn before any window exists.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // Blocked before the server's threads start, so they all inherit it.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    StoreFixture demo;
    demo.fillDemo();
    std::printf("%s\n", demo.apiURL().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stops, &received);
    return 0;
}
