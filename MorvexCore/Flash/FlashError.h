#pragma once

#include "MorvexCore/System/Error.h"

#include <cstdint>
#include <string>

namespace morvex {

// The one error of card flashing. The message-carrying cases hold English text
// written where the failure happened; the others stand for one fixed situation.
class FlashError : public Error {
public:
    enum class Kind {
        release,
        image,
        disk,
        authorization,
        write,
        verify,
        cardChanged,
        cancelled,
        updateIncompatible,
        updateBootFiles,
        // The helper that opens cards is missing, or is not a file only an
        // administrator can change; the message says what is wrong with it.
        helperNotInstalled,
    };

    FlashError(Kind kind, std::string message = {});

    static FlashError release(std::string message) { return {Kind::release, std::move(message)}; }
    static FlashError image(std::string message) { return {Kind::image, std::move(message)}; }
    static FlashError disk(std::string message) { return {Kind::disk, std::move(message)}; }
    static FlashError authorization(std::string message) {
        return {Kind::authorization, std::move(message)};
    }
    static FlashError write(std::string message) { return {Kind::write, std::move(message)}; }
    static FlashError verify(std::string message) { return {Kind::verify, std::move(message)}; }
    static FlashError cardChanged() { return {Kind::cardChanged}; }
    static FlashError cancelled() { return {Kind::cancelled}; }
    static FlashError updateIncompatible() { return {Kind::updateIncompatible}; }
    static FlashError updateBootFiles() { return {Kind::updateBootFiles}; }
    static FlashError helperNotInstalled(std::string message) {
        return {Kind::helperNotInstalled, std::move(message)};
    }

    Kind kind() const noexcept { return kind_; }
    // The message of a message-carrying case; empty for the fixed cases.
    const std::string& payload() const noexcept { return payload_; }

    friend bool operator==(const FlashError& a, const FlashError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    Kind kind_;
    std::string payload_;
};

// The text shown to the user for a flash error, in the UI language byte:
// 1 English, 2 Japanese, 3 Simplified Chinese, 4 Traditional Chinese (anything
// else shows English). Carried messages stay as they were written.
std::string flashErrorMessage(const FlashError& error, std::uint8_t language);

} // namespace morvex
