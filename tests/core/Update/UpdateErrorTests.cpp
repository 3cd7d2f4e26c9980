/*
 * Checks that each UpdateError factory yields its fixed message, with the payload inserted where
 * the case carries one. It also checks that equality looks at both the case and the payload.
 */
#include "MorvexCore/Update/UpdateError.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

TEST(UpdateError, DescribesEveryCase) {
    const struct {
        UpdateError error;
        std::string text;
    } cases[] = {
        {UpdateError::feed("HTTP 500"), "Cannot check for updates: HTTP 500"},
        {UpdateError::incompatible("2.38"),
         "The new version needs the GNU C Library 2.38 or later"},
        {UpdateError::notInstallable("Move Morvex"), "Move Morvex"},
        {UpdateError::verification("The signature does not match"),
         "The update failed verification and was not installed: The signature does not match"},
        {UpdateError::noRelease(), "No version is published yet"},
        {UpdateError::notNewer(), "This version is up to date"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.what(), c.text);
}

// Matching payload text is not enough for equality: feed and notInstallable with the same text
// differ.
TEST(UpdateError, EqualityComparesCaseAndText) {
    EXPECT_EQ(UpdateError::feed("x"), UpdateError::feed("x"));
    EXPECT_NE(UpdateError::feed("x"), UpdateError::feed("y"));
    EXPECT_NE(UpdateError::feed("x"), UpdateError::notInstallable("x"));
    EXPECT_EQ(UpdateError::noRelease(), UpdateError::noRelease());
}

} // namespace
} // namespace morvex
