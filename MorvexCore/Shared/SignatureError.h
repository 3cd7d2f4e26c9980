/*
 * Declares the signature refusal, which carries only a kind; its message follows from the kind, so
 * equality compares kinds alone.
 */
#pragma once

#include "MorvexCore/System/Error.h"

namespace morvex {

// Why a signed document was refused.
class SignatureError : public Error {
public:
    enum class Kind { badKey, malformed, untrustedSigner, wrongNamespace, invalid };

    explicit SignatureError(Kind kind);

    Kind kind() const noexcept { return kind_; }

    friend bool operator==(const SignatureError& a, const SignatureError& b) {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

} // namespace morvex
