#pragma once

#include "MorvexCore/Shared/SignatureError.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvex {

// Checks armored SSH file signatures ("SSHSIG") made by one trusted Ed25519
// key for one namespace. Immutable; one verifier may serve several threads.
class SSHSignatureVerifier {
public:
    using PublicKey = std::array<std::uint8_t, 32>;

    // Reads the key from an OpenSSH public-key line: the field after the
    // first "ssh-ed25519" field (space-separated) is the base64 key blob.
    // Throws SignatureError(badKey) when the line holds no usable key.
    SSHSignatureVerifier(std::string_view publicKeyLine, std::string_view signatureNamespace);

    // Returns normally only when the signature was made by the trusted key,
    // for this namespace, over exactly these message bytes. Refusals are
    // SignatureError; an Ed25519 key that OpenSSL rejects is std::runtime_error.
    void verify(std::string_view message, std::string_view armoredSignature) const;

    const PublicKey& publicKey() const noexcept { return publicKey_; }
    // "namespace" is a C++ keyword, hence the longer name.
    const std::string& signatureNamespace() const noexcept { return namespace_; }

private:
    PublicKey publicKey_;
    std::string namespace_;
};

} // namespace morvex
