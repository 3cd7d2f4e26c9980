/*
 * Exercises SSHSignatureVerifier against signatures that ssh-keygen makes through the test key
 * pairs, which share one temporary folder for the whole suite. Each accepted case is checked
 * twice, by verify and by ssh-keygen's own check, so both readers agree on what is valid. Refused
 * cases are mostly built by decoding a blob, editing one field and armoring it again, and each
 * must raise the SignatureError kind of the earliest check it fails: armor, blob layout, signer
 * key, namespace, hash name, signature field, then the Ed25519 check. Other tests cover reading
 * the trusted key line and the fixed text of each error kind.
 */
#include "MorvexCore/Shared/SSHSignatureVerifier.h"
#include "tests/support/SigningHelpers.h"
#include "tests/support/TemporaryFolder.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace morvex {
namespace {

using test::SSHKeyPair;
using test::SSHKeyType;
using test::SSHSignatureBlob;
using Kind = SignatureError::Kind;

// The namespace the fixture verifier expects, and the one every signature uses unless a case names
// another.
constexpr std::string_view ns = "morvex-test-release";
const std::string message = "{\"tag\":\"v1.2.3\",\"files\":[]}\n";

// Turns the outcome of verify into a value: none when it returns, the error's kind when it throws
// SignatureError. Any other exception escapes and fails the test.
std::optional<Kind> refusal(const SSHSignatureVerifier& verifier, std::string_view signedMessage,
                            std::string_view armored) {
    try {
        verifier.verify(signedMessage, armored);
        return std::nullopt;
    } catch (const SignatureError& error) {
        return error.kind();
    }
}

// Maps both outcomes to text, so a failed EXPECT_EQ prints readable messages instead of enum
// values.
std::string describe(std::optional<Kind> kind) {
    return kind ? SignatureError(*kind).what() : "accepted";
}

// Takes the blob out of the armor, lets the case change it, and armors it again.
std::string editBlob(const std::string& armored,
                     const std::function<void(SSHSignatureBlob&)>& edit) {
    SSHSignatureBlob blob = SSHSignatureBlob::parse(test::unarmorSignature(armored));
    edit(blob);
    return test::armorSignature(blob.encode());
}

class SSHSignatureVerifierTest : public ::testing::Test {
protected:
    // Key pairs are made once per suite, not per test, and all of them are written into the one
    // temporary folder.
    static void SetUpTestSuite() {
        folder = std::make_unique<test::TemporaryFolder>();
        trusted = std::make_unique<SSHKeyPair>(folder->path(), "trusted");
        other = std::make_unique<SSHKeyPair>(folder->path(), "other");
        rsa = std::make_unique<SSHKeyPair>(folder->path(), "rsa", SSHKeyType::rsa);
        ecdsa = std::make_unique<SSHKeyPair>(folder->path(), "ecdsa", SSHKeyType::ecdsa);
    }
    // The key pairs are released before the folder they live in.
    static void TearDownTestSuite() {
        trusted.reset();
        other.reset();
        rsa.reset();
        ecdsa.reset();
        folder.reset();
    }

    // Every fixture verifier trusts only the "trusted" Ed25519 key and the test namespace.
    SSHSignatureVerifier verifier() const { return {trusted->publicKeyLine(), ns}; }

    static std::unique_ptr<test::TemporaryFolder> folder;
    static std::unique_ptr<SSHKeyPair> trusted, other, rsa, ecdsa;
};

std::unique_ptr<test::TemporaryFolder> SSHSignatureVerifierTest::folder;
std::unique_ptr<SSHKeyPair> SSHSignatureVerifierTest::trusted, SSHSignatureVerifierTest::other,
    SSHSignatureVerifierTest::rsa, SSHSignatureVerifierTest::ecdsa;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search restarts after the inserted text, so a replacement that contains the pattern,
    // such as "\n" to "\r\n", is not matched again and the loop ends.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every signature ssh-keygen writes, in every armor layout a reader may meet,
// is accepted by us and by `ssh-keygen -Y check-novalidate`.
TEST_F(SSHSignatureVerifierTest, AcceptsPeerSignaturesInAnyArmorLayout) {
    const std::string sha512 = trusted->sign(message, ns, "sha512");
    const std::string sha256 = trusted->sign(message, ns, "sha256");
    // The decoded blob of the sha512 signature, armored again below at other line widths.
    const std::string blob = test::unarmorSignature(sha512);
    // ssh-keygen reads only its own layout, so a case in another layout names
    // the signature ssh-keygen wrote, which the peer must accept as well.
    struct Case {
        const char* name;
        std::string signedMessage;
        std::string armored;
        // Left empty when ssh-keygen can read the armored text itself.
        std::string peerForm = {};
    } cases[] = {
        {"sha512 as written", message, sha512},
        {"sha256 as written", message, sha256},
        {"empty message", "", trusted->sign("", ns)},
        {"binary message", std::string("\0\xff\x80 \r\n", 6),
         trusted->sign(std::string("\0\xff\x80 \r\n", 6), ns)},
        {"CR LF line ends", message, replaceAll(sha512, "\n", "\r\n"), sha512},
        {"CR line ends", message, replaceAll(sha512, "\n", "\r"), sha512},
        {"NEL line ends", message, replaceAll(sha512, "\n", "\xC2\x85"), sha512},
        {"U+2028 line ends", message, replaceAll(sha512, "\n", "\xE2\x80\xA8"), sha512},
        {"VT and FF line ends", message,
         replaceAll(replaceAll(sha512, "\n", "\v"), "\v-----END", "\f-----END"), sha512},
        {"indented, trailing blanks, blank lines", message, replaceAll(sha512, "\n", " \t\n\n    "),
         sha512},
        {"text around the armor", message, "Signed release:\n" + sha512 + "-- \nend of file\n",
         sha512},
        {"re-wrapped at 40 columns", message, test::armorSignature(blob, 40)},
        {"re-wrapped on one line", message, test::armorSignature(blob, 100000)},
        {"re-wrapped at 4 columns", message, test::armorSignature(blob, 4)},
        {"no final newline", message, sha512.substr(0, sha512.size() - 1)},
    };
    SSHSignatureVerifier v = verifier();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing text instead of the optional puts the refusal message into any failure.
        EXPECT_EQ(describe(refusal(v, c.signedMessage, c.armored)), "accepted");
        // When peerForm is set, ssh-keygen gets that untouched signature instead, since it reads
        // only its own layout.
        EXPECT_TRUE(test::sshKeygenAccepts(folder->path(), c.signedMessage,
                                           c.peerForm.empty() ? c.armored : c.peerForm, ns));
    }
}

TEST_F(SSHSignatureVerifierTest, RefusesInTheDocumentedOrder) {
    // Made with the default hash; good256 is the same message signed with sha256.
    const std::string good = trusted->sign(message, ns);
    const std::string good256 = trusted->sign(message, ns, "sha256");
    std::string flippedMessage = message;
    // Flips the lowest bit of one byte, so the message keeps its length but no longer matches.
    flippedMessage[5] ^= 0x01;
    // Walks good line by line. Because good ends in a newline, each find returns a real position
    // and every kept line keeps its newline.
    auto lines = [&](std::size_t dropped) {
        // The armor without one of its lines (0 = BEGIN).
        std::string out;
        std::size_t start = 0, index = 0;
        while (start < good.size()) {
            std::size_t end = good.find('\n', start) + 1;
            if (index++ != dropped)
                out += good.substr(start, end - start);
            start = end;
        }
        return out;
    };
    // With n newlines the lines are numbered 0 to n - 1, so the END line has index n - 1.
    const std::size_t endIndex =
        static_cast<std::size_t>(std::count(good.begin(), good.end(), '\n')) - 1;
    struct Case {
        const char* name;
        std::string signedMessage;
        std::string armored;
        Kind expected;
    } cases[] = {
        // Unreadable armor.
        {"empty text", message, "", Kind::malformed},
        {"only blank lines", message, "\n \n\t\n", Kind::malformed},
        {"no BEGIN line", message, lines(0), Kind::malformed},
        {"no END line", message, lines(endIndex), Kind::malformed},
        {"END before BEGIN, another END after", message,
         "-----END SSH SIGNATURE-----\n" + lines(endIndex) + "-----END SSH SIGNATURE-----\n",
         Kind::malformed},
        {"a body line cut away", message, lines(1), Kind::malformed},
        {"body cut short by four characters", message,
         std::string(good).erase(good.find("\n-----END") - 4, 4), Kind::malformed},
        {"character outside base64", message, replaceAll(good, "U1NIU0lH", "U1NIU0l*"),
         Kind::malformed},
        {"BEGIN line in lower case", message,
         replaceAll(good, "BEGIN SSH SIGNATURE", "begin ssh signature"), Kind::malformed},
        // Unreadable blob.
        {"wrong magic", message, editBlob(good, [](auto& b) { b.magic = "SSHSIH"; }),
         Kind::malformed},
        {"version 2", message, editBlob(good, [](auto& b) { b.version = 2; }), Kind::malformed},
        {"one extra byte", message, editBlob(good, [](auto& b) { b.trailing = "x"; }),
         Kind::malformed},
        {"blob cut inside the signature field", message,
         test::armorSignature(test::unarmorSignature(good).substr(0, 100)), Kind::malformed},
        // Who signed comes before what for.
        {"another Ed25519 key", message, other->sign(message, ns), Kind::untrustedSigner},
        {"an RSA key", message, rsa->sign(message, ns), Kind::untrustedSigner},
        {"an ECDSA key", message, ecdsa->sign(message, ns), Kind::untrustedSigner},
        {"another key and another namespace", message, other->sign(message, "elsewhere"),
         Kind::untrustedSigner},
        {"signer field with the right key but another type", message,
         editBlob(
             good,
             [](auto& b) { b.publicKey = replaceAll(b.publicKey, "ssh-ed25519", "ssh-ed25518"); }),
         Kind::untrustedSigner},
        {"signer field cut short", message,
         editBlob(good, [](auto& b) { b.publicKey.resize(b.publicKey.size() - 1); }),
         Kind::malformed},
        {"trusted key, another namespace", message, trusted->sign(message, "morvex-other"),
         Kind::wrongNamespace},
        {"trusted key, namespace with a suffix", message,
         trusted->sign(message, std::string(ns) + "x"), Kind::wrongNamespace},
        {"another namespace and an unknown hash", message,
         editBlob(trusted->sign(message, "other"), [](auto& b) { b.hashAlgorithm = "md5"; }),
         Kind::wrongNamespace},
        // The hash name, then the signature field.
        {"hash name SHA512", message, editBlob(good, [](auto& b) { b.hashAlgorithm = "SHA512"; }),
         Kind::malformed},
        {"hash name sha384", message, editBlob(good, [](auto& b) { b.hashAlgorithm = "sha384"; }),
         Kind::malformed},
        {"signature of another type", message,
         editBlob(
             good,
             [](auto& b) { b.signature = replaceAll(b.signature, "ssh-ed25519", "ssh-rsa-xx1"); }),
         Kind::malformed},
        {"signature field cut short", message,
         editBlob(good, [](auto& b) { b.signature.resize(b.signature.size() - 1); }),
         Kind::malformed},
        // Only now the Ed25519 check.
        {"one flipped byte in the message (sha512)", flippedMessage, good, Kind::invalid},
        {"one flipped byte in the message (sha256)", flippedMessage, good256, Kind::invalid},
        {"message with a byte appended", message + " ", good, Kind::invalid},
        {"one flipped byte in the signature", message,
         editBlob(good, [](auto& b) { b.signature[b.signature.size() - 7] ^= 0x40; }),
         Kind::invalid},
        {"signature bytes one short", message,
         editBlob(good,
                  [](auto& b) {
                      // Skips the 4-byte length and the 11 bytes of "ssh-ed25519", then the 4-byte
                      // length of the raw signature, and keeps 63 of the 64 signature bytes. The
                      // field stays well formed, so the case is expected to reach the Ed25519
                      // check and be refused as invalid.
                      std::string raw = b.signature.substr(4 + 11 + 4, 63);
                      b.signature = test::sshString("ssh-ed25519") + test::sshString(raw);
                  }),
         Kind::invalid},
        {"sha512 signature relabelled sha256", message,
         editBlob(good, [](auto& b) { b.hashAlgorithm = "sha256"; }), Kind::invalid},
        {"reserved field filled in after signing", message,
         editBlob(good, [](auto& b) { b.reserved = "later"; }), Kind::invalid},
    };
    SSHSignatureVerifier v = verifier();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides go through describe, so the expected kind is compared as its message text.
        EXPECT_EQ(describe(refusal(v, c.signedMessage, c.armored)), describe(c.expected));
    }
    // The peer agrees that the tampered signatures do not verify.
    EXPECT_FALSE(test::sshKeygenAccepts(folder->path(), flippedMessage, good, ns));
    // ssh-keygen also refuses a signature made for another namespace, which agrees with the
    // wrongNamespace row above.
    EXPECT_FALSE(test::sshKeygenAccepts(folder->path(), message,
                                        trusted->sign(message, "morvex-other"), ns));
}

// RawEd25519Key signs directly, so it can fill the reserved field, which the ssh-keygen-made
// signatures used elsewhere leave empty.
TEST_F(SSHSignatureVerifierTest, ReservedFieldIsSignedAndAccepted) {
    test::RawEd25519Key key;
    SSHSignatureVerifier v(key.publicKeyLine(), ns);
    for (std::string_view hash : {"sha512", "sha256"}) {
        SCOPED_TRACE(hash);
        // Empty reserved: the form ssh-keygen writes, so the peer can confirm our fixture.
        std::string plain = key.sign(message, ns, hash, "");
        EXPECT_EQ(describe(refusal(v, message, plain)), "accepted");
        EXPECT_TRUE(test::sshKeygenAccepts(folder->path(), message, plain, ns));

        std::string withReserved = key.sign(message, ns, hash, "future use");
        EXPECT_EQ(describe(refusal(v, message, withReserved)), "accepted");
        std::string emptied = editBlob(withReserved, [](auto& b) { b.reserved.clear(); });
        // Clearing the reserved field after signing changes the bytes that were signed. The blob
        // still reads, so the refusal is invalid, not malformed.
        EXPECT_EQ(refusal(v, message, emptied), Kind::invalid);
    }
}

TEST(SSHSignatureVerifierKeyLine, ReadsOnlyUsableEd25519Lines) {
    test::RawEd25519Key key;
    const std::string blob = key.publicKeyBlob();
    const std::string base64 = test::encodeBase64(blob);
    // The last 32 bytes of the key blob are the raw Ed25519 public key, the value publicKey() must
    // return for every accepted line.
    const std::string raw = blob.substr(blob.size() - 32);
    struct Case {
        const char* name;
        std::string line;
        bool accepted;
    } cases[] = {
        {"type and blob", "ssh-ed25519 " + base64, true},
        {"word before, comment after", "from=\"x\" ssh-ed25519 " + base64 + " me@host", true},
        {"runs of spaces", "  ssh-ed25519    " + base64 + "   ", true},
        {"first ssh-ed25519 field wins", "ssh-ed25519 " + base64 + " ssh-ed25519 AAAA", true},
        {"tab between type and blob", "ssh-ed25519\t" + base64, false},
        {"no type field", base64, false},
        {"type field but no blob", "ssh-ed25519", false},
        {"type in other case", "SSH-ED25519 " + base64, false},
        {"blob not base64", "ssh-ed25519 " + base64.substr(0, base64.size() - 1) + "*", false},
        {"blob missing its last two characters",
         "ssh-ed25519 " + base64.substr(0, base64.size() - 2), false},
        {"blob of another key type",
         "ssh-ed25519 " + test::encodeBase64(test::sshString("ssh-ed25518") + test::sshString(raw)),
         false},
        {"33-byte key",
         "ssh-ed25519 " +
             test::encodeBase64(test::sshString("ssh-ed25519") + test::sshString(raw + "x")),
         false},
        {"31-byte key",
         "ssh-ed25519 " +
             test::encodeBase64(test::sshString("ssh-ed25519") + test::sshString(raw.substr(1))),
         false},
        {"a byte after the key", "ssh-ed25519 " + test::encodeBase64(blob + "x"), false},
        {"blob shorter than it announces", "ssh-ed25519 " + test::encodeBase64(blob.substr(0, 40)),
         false},
        {"empty line", "", false},
    };
    // Construction either succeeds with the expected key and namespace or throws badKey with its
    // fixed text; the branch taken must match the row's accepted flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            SSHSignatureVerifier v(c.line, ns);
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(std::string(v.publicKey().begin(), v.publicKey().end()), raw);
            EXPECT_EQ(v.signatureNamespace(), ns);
        } catch (const SignatureError& error) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(error.kind(), Kind::badKey);
            EXPECT_STREQ(error.what(), "The trusted signing key cannot be read");
        }
    }
}

TEST_F(SSHSignatureVerifierTest, PeerKeyLinesOfOtherTypesAreBadKeys) {
    // The RSA and ECDSA key lines are well formed but not Ed25519, so the constructor must throw
    // badKey for them.
    for (const SSHKeyPair* pair : {rsa.get(), ecdsa.get()}) {
        try {
            SSHSignatureVerifier v(pair->publicKeyLine(), ns);
            ADD_FAILURE() << "accepted " << pair->publicKeyLine();
        } catch (const SignatureError& error) {
            EXPECT_EQ(error.kind(), Kind::badKey);
        }
    }
}

// Pins the what() text of each of the five kinds; describe and the expectations above compare
// against these texts.
TEST(SignatureErrorText, EveryCaseHasItsMessage) {
    struct Case {
        Kind kind;
        const char* text;
    } cases[] = {
        {Kind::badKey, "The trusted signing key cannot be read"},
        {Kind::malformed, "The signature cannot be read"},
        {Kind::untrustedSigner, "The signature is not from the Morvex release key"},
        {Kind::wrongNamespace, "The signature is for another purpose"},
        {Kind::invalid, "The signature does not match"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(SignatureError(c.kind).what(), c.text);
}

} // namespace
} // namespace morvex
