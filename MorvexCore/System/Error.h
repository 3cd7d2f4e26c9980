#pragma once

#include <exception>
#include <string>
#include <utility>

namespace morvex {

// Base of every error family of the launcher. what() is the English message,
// made where the error is thrown.
class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Thrown by every call that takes a stop token when the token is triggered.
// It is deliberately not a morvex::Error: nothing ever shows it to the user.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace morvex
