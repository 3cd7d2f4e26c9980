/*
 * Builds each DownloadError's message from its kind at construction, so the text shown to a user
 * and the kind and status a caller compares are always set together.
 */
#include "MorvexCore/Shared/DownloadError.h"

#include <string>

namespace morvex {

namespace {

std::string describe(DownloadError::Kind kind, int status) {
    switch (kind) {
    case DownloadError::Kind::http:
        return "The download failed (HTTP " + std::to_string(status) + ")";
    case DownloadError::Kind::sizeMismatch:
        return "The download did not match its size; try again";
    case DownloadError::Kind::checksumMismatch:
        return "The download is damaged (SHA-256 mismatch); try again";
    case DownloadError::Kind::tooLarge:
        return "The download is larger than expected";
    case DownloadError::Kind::offline:
        return "The download stopped; check the connection and try again";
    }
    // Reached only when `kind` holds a value outside the enumerators; the message is then empty.
    return {};
}

} // namespace

DownloadError::DownloadError(Kind kind, int status)
    : Error(describe(kind, status)), kind_(kind), status_(status) {}

} // namespace morvex
