#include "MorvexCore/System/UDisks.h"

#include <cstdio>
#include <cstring>
#include <systemd/sd-bus.h>

namespace morvex {

namespace {

const char* const service = "org.freedesktop.UDisks2";

// UDisks2 names a block device's object after its kernel name, every byte
// other than a letter or digit written as _ and two hex digits.
std::string blockObject(const std::string& name) {
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            path.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", c);
            path += escaped;
        }
    }
    return path;
}

class CallError {
public:
    CallError() = default;
    ~CallError() { sd_bus_error_free(&error_); }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    sd_bus_error* get() { return &error_; }
    bool is(const char* name) const { return sd_bus_error_has_name(&error_, name); }
    // The daemon is not there to ask.
    bool unavailable() const {
        return is(SD_BUS_ERROR_SERVICE_UNKNOWN) || is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
               (error_.name &&
                std::strncmp(error_.name, "org.freedesktop.DBus.Error.Spawn.", 33) == 0);
    }
    // The object or interface is missing: a device without a file system.
    bool noSuchThing() const {
        return is(SD_BUS_ERROR_UNKNOWN_OBJECT) || is(SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
               is(SD_BUS_ERROR_UNKNOWN_METHOD);
    }
    std::string message(int result) const {
        if (error_.message && *error_.message)
            return error_.message;
        return std::strerror(-result);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Calls a method that takes only an options dictionary, which stays empty.
int callWithOptions(sd_bus* bus, const std::string& object, const char* interface,
                    const char* method, CallError& error) {
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(bus, service, object.c_str(), interface, method, error.get(),
                                    &reply, "a{sv}", 0);
    sd_bus_message_unref(reply);
    return result;
}

} // namespace

UDisks::UDisks(bool interactive) {
    if (sd_bus_open_system(&bus_) < 0) {
        bus_ = nullptr;
        return;
    }
    // Unmounting someone else's mount may need the user's password.
    sd_bus_set_allow_interactive_authorization(bus_, interactive ? 1 : 0);
}

UDisks::~UDisks() {
    sd_bus_flush_close_unref(bus_);
}

using Outcome = UDisks::Answer::Outcome;

UDisks::Answer UDisks::unmount(const std::string& blockName) {
    if (!bus_)
        return {Outcome::unavailable, {}};
    CallError error;
    int result = callWithOptions(bus_, blockObject(blockName), "org.freedesktop.UDisks2.Filesystem",
                                 "Unmount", error);
    if (result >= 0 || error.noSuchThing() || error.is("org.freedesktop.UDisks2.Error.NotMounted"))
        return {};
    if (error.unavailable())
        return {Outcome::unavailable, {}};
    return {Outcome::refused, error.message(result)};
}

UDisks::Answer UDisks::eject(const std::string& diskName) {
    if (!bus_)
        return {Outcome::unavailable, {}};
    CallError error;
    sd_bus_message* reply = nullptr;
    int result =
        sd_bus_get_property(bus_, service, blockObject(diskName).c_str(),
                            "org.freedesktop.UDisks2.Block", "Drive", error.get(), &reply, "o");
    const char* drive = nullptr;
    if (result >= 0)
        result = sd_bus_message_read(reply, "o", &drive); // the reply is opened at the value
    std::string object = result >= 0 && drive ? drive : "";
    sd_bus_message_unref(reply);
    if (result < 0) {
        if (error.unavailable())
            return {Outcome::unavailable, {}};
        return {Outcome::refused, error.message(result)};
    }
    // Loop devices and the like have no drive: nothing to eject.
    if (object == "/")
        return {};
    CallError ejectError;
    result = callWithOptions(bus_, object, "org.freedesktop.UDisks2.Drive", "Eject", ejectError);
    if (result >= 0)
        return {};
    // A USB stick has no medium to eject; it is switched off instead.
    CallError powerError;
    if (callWithOptions(bus_, object, "org.freedesktop.UDisks2.Drive", "PowerOff", powerError) >= 0)
        return {};
    return {Outcome::refused, ejectError.message(result)};
}

} // namespace morvex
