#pragma once

#include <string>

struct sd_bus;

namespace morvex {

// The UDisks2 daemon on the system bus: it unmounts and ejects on behalf of
// a user without administrator rights, asking polkit where it must.
class UDisks {
public:
    struct Answer {
        enum class Outcome {
            done,        // as asked, or there was nothing to do
            refused,     // `message` is the daemon's reason
            unavailable, // the daemon does not run here: do the work another way
        };
        Outcome outcome = Outcome::done;
        std::string message;

        bool operator==(const Answer&) const = default;
    };

    // Connects to the system bus; without one the daemon is unavailable.
    // Interactive calls may wait for the user to answer a password prompt.
    explicit UDisks(bool interactive);
    ~UDisks();
    UDisks(const UDisks&) = delete;
    UDisks& operator=(const UDisks&) = delete;

    Answer unmount(const std::string& blockName);
    // Ejects the disk's drive, or switches it off where it has nothing to eject.
    Answer eject(const std::string& diskName);

private:
    sd_bus* bus_ = nullptr;
};

} // namespace morvex
