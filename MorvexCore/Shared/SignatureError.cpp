/*
 * Maps each signature refusal kind to the fixed message the Error base carries.
 */
#include "MorvexCore/Shared/SignatureError.h"

namespace morvex {

namespace {

const char* describe(SignatureError::Kind kind) {
    switch (kind) {
    case SignatureError::Kind::badKey:
        return "The trusted signing key cannot be read";
    case SignatureError::Kind::malformed:
        return "The signature cannot be read";
    case SignatureError::Kind::untrustedSigner:
        return "The signature is not from the Morvex release key";
    case SignatureError::Kind::wrongNamespace:
        return "The signature is for another purpose";
    case SignatureError::Kind::invalid:
        return "The signature does not match";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it reads
    // as a malformed signature.
    return "The signature cannot be read";
}

} // namespace

SignatureError::SignatureError(Kind kind) : Error(describe(kind)), kind_(kind) {}

} // namespace morvex
