/*
 * Declares the ways a verified download can fail, built only through the named factories, which
 * set the status to zero for every kind except `http`. Two errors are equal when both kind and
 * status match, so a caller can compare against a freshly built one such as
 * `DownloadError::http(404)`.
 */
#pragma once

#include "MorvexCore/System/Error.h"

namespace morvex {

// The error of a verified download.
class DownloadError : public Error {
public:
    enum class Kind { http, sizeMismatch, checksumMismatch, tooLarge, offline };

    static DownloadError http(int status) { return DownloadError(Kind::http, status); }
    static DownloadError sizeMismatch() { return DownloadError(Kind::sizeMismatch); }
    static DownloadError checksumMismatch() { return DownloadError(Kind::checksumMismatch); }
    static DownloadError tooLarge() { return DownloadError(Kind::tooLarge); }
    static DownloadError offline() { return DownloadError(Kind::offline); }

    Kind kind() const noexcept { return kind_; }
    // The HTTP status of an `http` error; 0 for the other kinds.
    int status() const noexcept { return status_; }

    friend bool operator==(const DownloadError& a, const DownloadError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_;
    }

private:
    // Private, so a status can only be given through `http()`.
    explicit DownloadError(Kind kind, int status = 0);

    Kind kind_;
    int status_;
};

} // namespace morvex
