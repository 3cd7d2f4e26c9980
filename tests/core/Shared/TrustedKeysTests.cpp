#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/SSHSignatureVerifier.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "tests/support/SigningHelpers.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

TEST(TrustedKeys, BuiltInLinesMakeTwoDistinctVerifiers) {
    SSHSignatureVerifier launcher(TrustedKeys::firstKeyLine, TrustedKeys::updateNamespace);
    SSHSignatureVerifier os(TrustedKeys::secondKeyLine, TrustedKeys::osReleaseNamespace);
    EXPECT_NE(launcher.publicKey(), os.publicKey());
    EXPECT_EQ(launcher.signatureNamespace(), "morvex-macos-update");
    EXPECT_EQ(os.signatureNamespace(), "morvex-launcher");
    EXPECT_TRUE(checkIdentifier(TrustedKeys::bundleIdentifier));
}

// The private halves are not in the project, so a key of our own stands in
// for "some other key": the launcher's verifier must refuse it as a signer.
TEST(TrustedKeys, LauncherVerifierRefusesOtherSigners) {
    test::TemporaryFolder folder;
    test::SSHKeyPair stranger(folder.path(), "stranger");
    std::string manifest = "{\"version\":\"9.9.9\"}";
    std::string signature = stranger.sign(manifest, TrustedKeys::updateNamespace);
    SSHSignatureVerifier launcher(TrustedKeys::firstKeyLine, TrustedKeys::updateNamespace);
    try {
        launcher.verify(manifest, signature);
        ADD_FAILURE() << "accepted a signature by another key";
    } catch (const SignatureError& error) {
        EXPECT_EQ(error.kind(), SignatureError::Kind::untrustedSigner);
    }
}

} // namespace
} // namespace morvex
