/*
 * Builds Store API errors and keeps one shared offline error with status 0, made on first use and
 * returned by reference afterwards.
 */
#include "MorvexCore/Store/StoreAPIError.h"

namespace morvex {

StoreAPIError::StoreAPIError(std::int64_t status, std::string code, std::string message)
    : Error(std::move(message)), status_(status), code_(std::move(code)) {}

const StoreAPIError& StoreAPIError::offline() {
    static const StoreAPIError error(0, "offline",
                                     "The Morvex Store cannot be reached; check the connection");
    return error;
}

} // namespace morvex
