/*
 * Verifies armored SSHSIG signatures against one Ed25519 key fixed at construction. The
 * constructor turns an OpenSSH public-key line into 32 raw key bytes; verify unwraps the armor,
 * reads the signature blob with SSHReader, checks signer and namespace, hashes the message with
 * the algorithm the blob names and has OpenSSL check the rebuilt signed data. Each refusal is a
 * SignatureError whose kind names the failing step.
 */
#include "MorvexCore/Shared/SSHSignatureVerifier.h"

#include "MorvexCore/Shared/Base64.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/SSHReader.h"
#include "MorvexCore/System/Text.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <stdexcept>
#include <vector>

namespace morvex {

namespace {

constexpr std::string_view keyType = "ssh-ed25519";
constexpr std::string_view magic = "SSHSIG";
constexpr std::string_view beginLine = "-----BEGIN SSH SIGNATURE-----";
constexpr std::string_view endLine = "-----END SSH SIGNATURE-----";

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void refuse(SignatureError::Kind kind) {
    throw SignatureError(kind);
}

// Writes an SSH string: a 32-bit big-endian length and then the bytes, e.g. "sha512" becomes 00 00
// 00 06 followed by its six letters.
void appendString(Bytes& out, std::span<const std::uint8_t> bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes sha512(std::string_view message) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha512(), nullptr) !=
        1)
        throw std::runtime_error("cannot compute SHA-512");
    digest.resize(length);
    return digest;
}

Bytes sha256(std::string_view message) {
    SHA256Hasher hasher;
    hasher.update(message);
    SHA256Digest digest = hasher.finish();
    return {digest.begin(), digest.end()};
}

bool ed25519Verify(const SSHSignatureVerifier::PublicKey& key,
                   std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        &EVP_PKEY_free);
    if (!pkey)
        throw std::runtime_error("cannot make an Ed25519 public key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // Ed25519 signs the data in one pass with no separate digest, so the digest arguments are
    // null.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        throw std::runtime_error("cannot start Ed25519 verification");
    // Anything but 1 (a bad signature, or one of the wrong length) is a refusal.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                            data.size()) == 1;
}

} // namespace

SSHSignatureVerifier::SSHSignatureVerifier(std::string_view publicKeyLine,
                                           std::string_view signatureNamespace)
    : publicKey_{}, namespace_(signatureNamespace) {
    // Only U+0020 separates fields; a tab stays part of its field.
    std::vector<std::string_view> fields = text::splitAtSpaces(publicKeyLine);
    // The first field equal to "ssh-ed25519" marks the key, so fields before it, and a comment
    // after the blob, are not read.
    auto type = std::find(fields.begin(), fields.end(), keyType);
    if (type == fields.end() || type + 1 == fields.end())
        refuse(SignatureError::Kind::badKey);
    std::optional<Bytes> blob = decodeBase64(*(type + 1));
    if (!blob)
        refuse(SignatureError::Kind::badKey);
    // A blob too short for a length it announces is a bad key as well: the
    // caller can only replace the line, whatever is wrong inside it.
    try {
        SSHReader reader(*blob);
        if (!equalBytes(reader.readString(), keyType))
            refuse(SignatureError::Kind::badKey);
        auto key = reader.readString();
        // The blob must hold exactly the type string and a key of PublicKey's 32 bytes, with
        // nothing after them.
        if (key.size() != publicKey_.size() || !reader.atEnd())
            refuse(SignatureError::Kind::badKey);
        std::copy(key.begin(), key.end(), publicKey_.begin());
    } catch (const SignatureError&) {
        refuse(SignatureError::Kind::badKey);
    }
}

void SSHSignatureVerifier::verify(std::string_view message,
                                  std::string_view armoredSignature) const {
    std::vector<std::string> lines;
    // Trimmed so that whitespace around the armor lines does not stop them from matching exactly.
    for (std::string_view line : text::splitLines(armoredSignature))
        lines.push_back(text::trimWhitespace(line));
    auto begin = std::find(lines.begin(), lines.end(), beginLine);
    auto end = std::find(lines.begin(), lines.end(), endLine);
    // The first BEGIN line and the first END line bound the base64 body; either missing, or END
    // before BEGIN, is malformed.
    if (begin == lines.end() || end == lines.end() || end <= begin)
        refuse(SignatureError::Kind::malformed);
    std::string base64;
    for (auto line = begin + 1; line != end; ++line)
        base64 += *line;
    std::optional<Bytes> blob = decodeBase64(base64);
    if (!blob)
        refuse(SignatureError::Kind::malformed);

    SSHReader reader(*blob);
    // The blob is the six magic bytes, version 1, then five SSH strings in a fixed order; any byte
    // left over is refused.
    if (!equalBytes(reader.read(magic.size()), magic) || reader.readUInt32() != 1)
        refuse(SignatureError::Kind::malformed);
    auto signer = reader.readString();
    auto signedNamespace = reader.readString();
    auto reserved = reader.readString();
    auto hashAlgorithm = reader.readString();
    auto signatureField = reader.readString();
    if (!reader.atEnd())
        refuse(SignatureError::Kind::malformed);

    // The signer field is itself a public-key blob; it must be an Ed25519 key equal to the trusted
    // one byte for byte.
    SSHReader signerReader(signer);
    auto signerType = signerReader.readString();
    auto signerKey = signerReader.readString();
    if (!equalBytes(signerType, keyType) ||
        !std::equal(signerKey.begin(), signerKey.end(), publicKey_.begin(), publicKey_.end()))
        refuse(SignatureError::Kind::untrustedSigner);

    // Checked after the signer, so a foreign key is reported as untrustedSigner even when its
    // namespace differs too.
    if (!equalBytes(signedNamespace, namespace_))
        refuse(SignatureError::Kind::wrongNamespace);

    Bytes digest;
    // Only the hash the blob names is computed; any name but sha512 or sha256 is malformed.
    if (equalBytes(hashAlgorithm, "sha512"))
        digest = sha512(message);
    else if (equalBytes(hashAlgorithm, "sha256"))
        digest = sha256(message);
    else
        refuse(SignatureError::Kind::malformed);

    SSHReader signatureReader(signatureField);
    if (!equalBytes(signatureReader.readString(), keyType))
        refuse(SignatureError::Kind::malformed);
    auto signature = signatureReader.readString();

    // The signature covers this data, not the message: the magic without a length, then namespace,
    // reserved field, hash name and message digest as SSH strings.
    Bytes signedData(magic.begin(), magic.end());
    appendString(signedData, signedNamespace);
    appendString(signedData, reserved);
    appendString(signedData, hashAlgorithm);
    appendString(signedData, digest);

    // Reached only once every format check has passed, so a refusal here means the bytes do not
    // match.
    if (!ed25519Verify(publicKey_, signature, signedData))
        refuse(SignatureError::Kind::invalid);
}

} // namespace morvex
