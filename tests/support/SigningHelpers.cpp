/*
 * Test helpers for SSH signatures in the SSHSIG format, made in two ways. SSHKeyPair runs the
 * ssh-keygen command to make keys and signatures in a folder the caller owns. RawEd25519Key builds
 * the signed data and the blob by hand with OpenSSL, so that fields ssh-keygen never writes can be
 * set. Both give the same armored text, which unarmorSignature and SSHSignatureBlob::parse take
 * apart so a field can be changed and encode can rebuild the blob. sshKeygenAccepts checks any
 * such signature with ssh-keygen, and the wire helpers write a length as 4 big-endian bytes and a
 * string as that length followed by the bytes.
 */
#include "tests/support/SigningHelpers.h"

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace morvex::test {

namespace {

// Gives the text that follows ssh-keygen's -t, with a -b bit size for RSA and ECDSA. The return
// after the switch only serves values outside the three named ones.
const char* typeArgument(SSHKeyType type) {
    switch (type) {
    case SSHKeyType::ed25519:
        return "ed25519";
    case SSHKeyType::rsa:
        return "rsa -b 2048";
    case SSHKeyType::ecdsa:
        return "ecdsa -b 256";
    }
    return "ed25519";
}

std::string digest(std::string_view message, std::string_view hashAlgorithm) {
    // Exactly "sha256" picks SHA-256, and any other name, unknown ones included, picks SHA-512;
    // the result is the raw 32- or 64-byte digest.
    const EVP_MD* md = hashAlgorithm == "sha256" ? EVP_sha256() : EVP_sha512();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), out, &length, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<const char*>(out), length);
}

// Reads a big-endian number and consumes it from the caller's view, so bytes 00 00 01 02 give 258.
// Fewer than four bytes throws.
std::uint32_t readUInt32(std::string_view& in) {
    if (in.size() < 4)
        throw std::runtime_error("short SSH blob");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(4);
    return value;
}

std::string readString(std::string_view& in) {
    // A length larger than what remains throws instead of reading past the view, and both the
    // prefix and the bytes are consumed.
    std::uint32_t length = readUInt32(in);
    if (in.size() < length)
        throw std::runtime_error("short SSH blob");
    std::string out(in.substr(0, length));
    in.remove_prefix(length);
    return out;
}

} // namespace

SSHKeyPair::SSHKeyPair(const std::filesystem::path& folder, const std::string& name,
                       SSHKeyType type)
    : folder_(folder), privateKey_(folder / name) {
    // -N '' sets an empty passphrase so no prompt appears, and name@test becomes the comment at
    // the end of the .pub line.
    runChecked("ssh-keygen -q -t " + std::string(typeArgument(type)) + " -N '' -C " +
               shellQuote(name + "@test") + " -f " + shellQuote(privateKey_.string()));
    publicKeyLine_ = readFile(privateKey_.string() + ".pub");
    while (!publicKeyLine_.empty() && publicKeyLine_.back() == '\n')
        publicKeyLine_.pop_back();
}

std::string SSHKeyPair::sign(std::string_view message, std::string_view signatureNamespace,
                             std::string_view hashAlgorithm) const {
    auto messagePath = folder_ / "message-to-sign";
    // runChecked only records a test failure and goes on, so without this removal a failed signing
    // would read back the signature of an earlier call.
    std::filesystem::remove(messagePath.string() + ".sig");
    writeFile(messagePath, message);
    // ssh-keygen writes the signature next to the message as message-to-sign.sig. Every call on
    // one folder uses the same two names, so concurrent calls would overwrite each other's files.
    runChecked("ssh-keygen -q -Y sign -f " + shellQuote(privateKey_.string()) + " -n " +
               shellQuote(std::string(signatureNamespace)) +
               " -O hashalg=" + std::string(hashAlgorithm) + " " +
               shellQuote(messagePath.string()) + " 2>/dev/null");
    return readFile(messagePath.string() + ".sig");
}

bool sshKeygenAccepts(const std::filesystem::path& folder, std::string_view message,
                      std::string_view armoredSignature, std::string_view signatureNamespace) {
    auto messagePath = folder / "message-to-check";
    auto signaturePath = folder / "message-to-check.sig";
    writeFile(messagePath, message);
    writeFile(signaturePath, armoredSignature);
    // check-novalidate reads the message from standard input, and only exit status 0 counts as
    // accepted.
    return runCommand("ssh-keygen -Y check-novalidate -n " +
                      shellQuote(std::string(signatureNamespace)) + " -s " +
                      shellQuote(signaturePath.string()) + " < " +
                      shellQuote(messagePath.string()) + " >/dev/null 2>&1")
               .status == 0;
}

std::string encodeBase64(std::string_view bytes) {
    // Room for 4 characters per started 3-byte group plus the NUL EVP_EncodeBlock adds: 5 bytes
    // give 9, and the returned count of 8 drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string decodeBase64OrEmpty(std::string_view text) {
    // EVP_DecodeBlock only takes whole 4-character groups, so empty input, other lengths and text
    // it rejects all give an empty string.
    if (text.empty() || text.size() % 4 != 0)
        return {};
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return {};
    // EVP_DecodeBlock keeps the bytes that padding stands for; drop them.
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // Example: "QQ==" decodes to 3 bytes, padding is 2, and 1 byte stays.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// Big-endian, as SSH wire data needs, so 258 becomes 00 00 01 02.
std::string sshUInt32(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i, value >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
    return out;
}

std::string sshString(std::string_view bytes) {
    return sshUInt32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
}

std::string armorSignature(std::string_view blob, std::size_t width) {
    std::string base64 = encodeBase64(blob);
    std::string out = "-----BEGIN SSH SIGNATURE-----\n";
    // With 100 base64 characters and width 70, the lines hold 70 and 30 characters.
    for (std::size_t i = 0; i < base64.size(); i += width)
        out += base64.substr(i, width) + "\n";
    return out + "-----END SSH SIGNATURE-----\n";
}

std::string unarmorSignature(std::string_view armored) {
    std::string base64;
    bool inside = false;
    std::size_t start = 0;
    // Only lines between the BEGIN and END markers are kept. Text before BEGIN is skipped, and
    // with no BEGIN line the result is empty.
    while (start < armored.size()) {
        std::size_t end = armored.find('\n', start);
        if (end == std::string_view::npos)
            end = armored.size();
        std::string_view line = armored.substr(start, end - start);
        start = end + 1;
        if (line == "-----BEGIN SSH SIGNATURE-----")
            inside = true;
        else if (line == "-----END SSH SIGNATURE-----")
            break;
        else if (inside)
            base64 += line;
    }
    return decodeBase64OrEmpty(base64);
}

SSHSignatureBlob SSHSignatureBlob::parse(std::string_view blob) {
    SSHSignatureBlob out;
    if (blob.size() < 6)
        throw std::runtime_error("short SSH blob");
    // Takes any 6 bytes as the magic without checking it, then reads the version and five
    // length-prefixed fields in order. Leftover bytes go to trailing, so parse followed by encode
    // gives back the same bytes.
    out.magic = std::string(blob.substr(0, 6));
    blob.remove_prefix(6);
    out.version = readUInt32(blob);
    out.publicKey = readString(blob);
    out.signatureNamespace = readString(blob);
    out.reserved = readString(blob);
    out.hashAlgorithm = readString(blob);
    out.signature = readString(blob);
    out.trailing = std::string(blob);
    return out;
}

std::string SSHSignatureBlob::encode() const {
    // Writes the fields in the order parse reads them and recomputes each length prefix, so a
    // field may change size.
    return magic + sshUInt32(version) + sshString(publicKey) + sshString(signatureNamespace) +
           sshString(reserved) + sshString(hashAlgorithm) + sshString(signature) + trailing;
}

RawEd25519Key::RawEd25519Key() : key_(nullptr) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 ||
        EVP_PKEY_keygen(context, &key) != 1) {
        EVP_PKEY_CTX_free(context);
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    // The context is freed on success and on failure alike.
    EVP_PKEY_CTX_free(context);
    key_ = key;
}

RawEd25519Key::~RawEd25519Key() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::string RawEd25519Key::publicKeyBlob() const {
    // The 32-byte raw Ed25519 public key goes in as an SSH string, after the string "ssh-ed25519".
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_),
                                reinterpret_cast<unsigned char*>(raw.data()), &length);
    return sshString("ssh-ed25519") + sshString(raw);
}

std::string RawEd25519Key::publicKeyLine() const {
    return "ssh-ed25519 " + encodeBase64(publicKeyBlob()) + " raw@test";
}

std::string RawEd25519Key::sign(std::string_view message, std::string_view signatureNamespace,
                                std::string_view hashAlgorithm, std::string_view reserved) const {
    // The data that is actually signed: the magic, then namespace, reserved, hash name and message
    // digest as length-prefixed strings. The message itself is only hashed.
    std::string signedData = "SSHSIG" + sshString(signatureNamespace) + sshString(reserved) +
                             sshString(hashAlgorithm) + sshString(digest(message, hashAlgorithm));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 signs in a single pass with no separate digest, which is why the digest type is null
    // and EVP_DigestSign takes the whole data. The output is 64 bytes.
    bool ok =
        context != nullptr &&
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(signedData.data()),
                       signedData.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok)
        throw std::runtime_error("Ed25519 signing failed");
    SSHSignatureBlob blob;
    blob.publicKey = publicKeyBlob();
    blob.signatureNamespace = std::string(signatureNamespace);
    blob.reserved = std::string(reserved);
    blob.hashAlgorithm = std::string(hashAlgorithm);
    // The signature field is wire data of its own, the key type followed by the signature bytes;
    // magic and version keep their defaults.
    blob.signature = sshString("ssh-ed25519") + sshString(signature);
    return armorSignature(blob.encode());
}

} // namespace morvex::test
