#pragma once

#include "MorvexCore/System/Error.h"

#include <cstdint>
#include <string>

namespace morvex {

// A failed Store API call: the HTTP status (0 when no answer came), a short
// machine code (the server's own or one of the client's) and an English
// message, which is also what().
class StoreAPIError : public Error {
public:
    StoreAPIError(std::int64_t status, std::string code, std::string message);

    // What every failure to reach the Store equals.
    static const StoreAPIError& offline();

    std::int64_t status() const noexcept { return status_; }
    const std::string& code() const noexcept { return code_; }

    friend bool operator==(const StoreAPIError& a, const StoreAPIError& b) {
        return a.status_ == b.status_ && a.code_ == b.code_ && a.message() == b.message();
    }

private:
    std::int64_t status_;
    std::string code_;
};

} // namespace morvex
