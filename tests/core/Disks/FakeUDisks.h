/*
 * Starts a private dbus-daemon from a generated config in a temporary folder, points
 * DBUS_SYSTEM_BUS_ADDRESS at its socket, and on a background thread owns the UDisks2 name. That
 * thread serves Filesystem.Unmount, Block.Drive, Drive.Eject and Drive.PowerOff for any object
 * below the block_devices and drives prefixes. Each call is logged under lock_ and answered with
 * an empty reply, or with the error that failWith stored for that exact call string. Tests set
 * failures and the drive, exercise the code under test and then read calls(); destruction stops
 * the thread, ends the daemon and restores the variable.
 */
#pragma once

#include "tests/support/ChildProcesses.h"
#include "tests/support/TemporaryFolder.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

namespace morvex::test {

// A private message bus that stands in for the system bus (through
// DBUS_SYSTEM_BUS_ADDRESS, for as long as the value lives), and on it a
// stand-in for the UDisks2 daemon that records every call and answers as told.
class FakeUDisks {
public:
    // With `serve` false the bus runs but nobody owns the UDisks2 name.
    explicit FakeUDisks(bool serve = true) {
        std::string socket = (folder_ / "bus").string();
        // The policy lets any user connect, own any name and send or receive anything, so the
        // serving thread can own the UDisks2 name whatever user the test runs as.
        writeFile(folder_ / "bus.conf",
                  "<busconfig><listen>unix:path=" + socket +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                      "<allow receive_sender=\"*\"/></policy></busconfig>");
        // --fork with --print-pid leaves the daemon in the background and prints its pid;
        // std::atoi yields 0 for output that is not a number, so daemon_ stays at or below zero,
        // no thread starts and the object converts to false.
        CommandResult started = runCommand("dbus-daemon --fork --print-pid --config-file=" +
                                           shellQuote((folder_ / "bus.conf").string()));
        daemon_ = std::atoi(started.output.c_str());
        address_ = "unix:path=" + socket;
        // The old value is kept so the destructor can put it back, or unset the variable if there
        // was none.
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
            previous_ = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        if (serve && daemon_ > 0)
            thread_ = std::thread([this] { run(); });
        // Waits at most ten seconds for run() to set ready_ or failed_; with serve false it
        // returns at once.
        waitUntil([this, serve] { return !serve || ready_ || failed_; }, std::chrono::seconds(10));
    }
    ~FakeUDisks() {
        // Set before the join: run() checks stop_ after every wait of at most 50 ms, so the join
        // ends soon after.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (daemon_ > 0)
            ::kill(daemon_, SIGTERM);
        if (previous_)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_->c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    FakeUDisks(const FakeUDisks&) = delete;
    FakeUDisks& operator=(const FakeUDisks&) = delete;

    // After a failed start the thread is still joinable while ready_ is false, so a failed fake
    // converts to false; with serve false no thread exists and only the daemon's pid counts.
    explicit operator bool() const { return daemon_ > 0 && (ready_ || !thread_.joinable()); }

    // "<object path> <interface>.<method>" of every call, in order.
    std::vector<std::string> calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }
    // The call fails with this D-Bus error name and message.
    void failWith(const std::string& call, const std::string& name, const std::string& message) {
        std::lock_guard guard(lock_);
        failures_[call] = {name, message};
    }
    void setDrive(const std::string& object) {
        std::lock_guard guard(lock_);
        drive_ = object;
    }

private:
    static FakeUDisks& self(void* data) { return *static_cast<FakeUDisks*>(data); }

    // Shared handler for every method in the vtables. The logged string is also the key into
    // failures_, so failWith("/org/freedesktop/UDisks2/drives/x
    // org.freedesktop.UDisks2.Drive.Eject", ...) fails only that drive's Eject.
    static int method(sd_bus_message* message, void* data, sd_bus_error* error) {
        FakeUDisks& fake = self(data);
        std::string path = sd_bus_message_get_path(message);
        std::string call = path + " " + sd_bus_message_get_interface(message) + "." +
                           sd_bus_message_get_member(message);
        {
            std::lock_guard guard(fake.lock_);
            fake.calls_.push_back(call);
            auto failure = fake.failures_.find(call);
            // sd_bus_error_set returns a negative errno, which makes sd-bus answer with this error
            // name and message instead of a reply.
            if (failure != fake.failures_.end())
                return sd_bus_error_set(error, failure->second.first.c_str(),
                                        failure->second.second.c_str());
        }
        return sd_bus_reply_method_return(message, "");
    }

    static int drive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                     void* data, sd_bus_error*) {
        FakeUDisks& fake = self(data);
        std::lock_guard guard(fake.lock_);
        // Appends drive_ as an object path; its initial "/" is a valid path that names no drive.
        return sd_bus_message_append(reply, "o", fake.drive_.c_str());
    }

    void run() {
        // Static because sd-bus keeps pointers to the vtables for as long as they are registered.
        static const sd_bus_vtable filesystem[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Unmount", "a{sv}", "", method, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        static const sd_bus_vtable block[] = {
            SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("Drive", "o", drive, 0, 0), SD_BUS_VTABLE_END};
        static const sd_bus_vtable driveMethods[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Eject", "a{sv}", "", method, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("PowerOff", "a{sv}", "", method, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        sd_bus* bus = nullptr;
        // Fallback vtables answer for every object path below their prefix, so any device or drive
        // name is served without registering it. sd_bus_set_bus_client makes the connection say
        // Hello, which the bus needs before a name can be requested. The chain stops at the first
        // failing step.
        bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
                  sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                  sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/UDisks2/block_devices",
                                             "org.freedesktop.UDisks2.Filesystem", filesystem,
                                             nullptr, this) >= 0 &&
                  sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/UDisks2/block_devices",
                                             "org.freedesktop.UDisks2.Block", block, nullptr,
                                             this) >= 0 &&
                  sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/UDisks2/drives",
                                             "org.freedesktop.UDisks2.Drive", driveMethods, nullptr,
                                             this) >= 0 &&
                  sd_bus_request_name(bus, "org.freedesktop.UDisks2", 0) >= 0;
        if (!ok) {
            failed_ = true;
            sd_bus_flush_close_unref(bus);
            return;
        }
        ready_ = true;
        while (!stop_) {
            // A positive result means a message was handled, so it is called again at once; on
            // zero the thread waits up to 50,000 microseconds.
            int result = sd_bus_process(bus, nullptr);
            if (result < 0)
                break;
            if (result == 0)
                sd_bus_wait(bus, 50'000);
        }
        sd_bus_flush_close_unref(bus);
    }

    TemporaryFolder folder_;
    pid_t daemon_ = -1;
    std::string address_;
    std::optional<std::string> previous_;
    std::thread thread_;
    std::atomic<bool> ready_{false}, failed_{false}, stop_{false};
    std::mutex lock_;
    std::vector<std::string> calls_;
    // Keyed by the same "<path> <interface>.<member>" string that calls_ records; the value is the
    // D-Bus error name and message.
    std::map<std::string, std::pair<std::string, std::string>> failures_;
    std::string drive_ = "/";
};

} // namespace morvex::test
