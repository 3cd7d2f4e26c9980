#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace morvex {

class AppModel;
class RootView;

namespace test {

// The Flash page in each state of a card write, for the screenshot program.
// The page shown is a second Flash view over a flash model of its own whose
// disk monitor is a fake with sample cards, so the pictures never depend on
// the disks of the machine they are taken on.
class FlashScreenshots {
public:
    // `settle` runs the event loop for that many milliseconds.
    FlashScreenshots(AppModel& app, RootView& window, std::function<void(int)> settle);
    ~FlashScreenshots();
    FlashScreenshots(const FlashScreenshots&) = delete;
    FlashScreenshots& operator=(const FlashScreenshots&) = delete;

    // Saves "<folder>/<prefix>-flash-<state>.png" for each state, in the
    // window's current size, language and appearance; answers how many.
    int save(const QString& folder, const QString& prefix);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace test
} // namespace morvex
