#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvex::test {

enum class SSHKeyType { ed25519, rsa, ecdsa };

// A key pair made by ssh-keygen in a folder the caller owns; signatures come
// from `ssh-keygen -Y sign`, so the verifier is tested against the peer.
class SSHKeyPair {
public:
    SSHKeyPair(const std::filesystem::path& folder, const std::string& name,
               SSHKeyType type = SSHKeyType::ed25519);

    // The .pub line, comment included, without its newline.
    const std::string& publicKeyLine() const noexcept { return publicKeyLine_; }
    // The private key file, for peers that sign with it themselves.
    const std::filesystem::path& privateKeyPath() const noexcept { return privateKey_; }
    // The armored signature ssh-keygen writes; hashAlgorithm "sha512" or "sha256".
    std::string sign(std::string_view message, std::string_view signatureNamespace,
                     std::string_view hashAlgorithm = "sha512") const;

private:
    std::filesystem::path folder_;
    std::filesystem::path privateKey_;
    std::string publicKeyLine_;
};

// Whether `ssh-keygen -Y check-novalidate` accepts the signature over the
// message for the namespace (it checks everything but the signer's identity).
bool sshKeygenAccepts(const std::filesystem::path& folder, std::string_view message,
                      std::string_view armoredSignature, std::string_view signatureNamespace);

// Wire-format pieces for hand-made signature blobs.
std::string encodeBase64(std::string_view bytes);
std::string decodeBase64OrEmpty(std::string_view text);
std::string sshUInt32(std::uint32_t value);
std::string sshString(std::string_view bytes);
// The armor ssh-keygen writes, with the base64 wrapped at `width` columns.
std::string armorSignature(std::string_view blob, std::size_t width = 70);
// The blob inside an armored signature.
std::string unarmorSignature(std::string_view armored);

// The fields of an "SSHSIG" blob, to take one apart, change it and put it back.
struct SSHSignatureBlob {
    std::string magic = "SSHSIG";
    std::uint32_t version = 1;
    std::string publicKey; // wire blob of the signer's key
    std::string signatureNamespace;
    std::string reserved;
    std::string hashAlgorithm;
    std::string signature; // wire blob: key type, then the signature bytes
    std::string trailing;  // bytes after the last field

    static SSHSignatureBlob parse(std::string_view blob);
    std::string encode() const;
};

// An Ed25519 key held by OpenSSL, for signatures ssh-keygen never writes
// (for example with a non-empty reserved field).
class RawEd25519Key {
public:
    RawEd25519Key();
    ~RawEd25519Key();
    RawEd25519Key(const RawEd25519Key&) = delete;
    RawEd25519Key& operator=(const RawEd25519Key&) = delete;

    std::string publicKeyBlob() const;
    std::string publicKeyLine() const;
    // An armored SSHSIG over the message, signed as the format prescribes.
    std::string sign(std::string_view message, std::string_view signatureNamespace,
                     std::string_view hashAlgorithm, std::string_view reserved) const;

private:
    void* key_; // EVP_PKEY
};

} // namespace morvex::test
