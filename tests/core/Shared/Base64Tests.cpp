/*
 * Checks decodeBase64 against the test helper's encoder for inputs of 0 to 69 bytes, and checks
 * that malformed or non-strict text is refused.
 */
#include "MorvexCore/Shared/Base64.h"
#include "tests/support/SigningHelpers.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

TEST(Base64, DecodesWhatOpenSSLEncodes) {
    std::string bytes;
    for (int i = 0; i < 70; ++i) {
        SCOPED_TRACE(i);
        std::string encoded = test::encodeBase64(bytes);
        auto decoded = decodeBase64(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
        // Growing the input after each check covers every length remainder modulo 3, so every
        // padding form gets decoded.
        bytes.push_back(static_cast<char>(i * 37 + 200));
    }
}

TEST(Base64, RefusesAnythingButStrictPaddedText) {
    for (const char* text : {"QUJD=", "QUI", "QQ", "Q===", "====", "QQ==QUJD", "QU=D", "QUJD\n",
                             " QUJD", "QU JD", "QUJ-", "QUJ_", "QUJD=="}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeBase64(text));
    }
}

} // namespace
} // namespace morvex
