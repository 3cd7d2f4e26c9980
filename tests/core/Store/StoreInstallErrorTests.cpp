/*
 * Checks each StoreInstallError factory's message word for word, including the two otherSource
 * wordings: with a source repository and with none, which reads as installed from a file. It also
 * checks that equality needs both the same case and the same payload, so an absent source differs
 * from any repository and one id differs from another.
 */
#include "MorvexCore/Store/StoreInstallError.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

TEST(StoreInstallError, EveryCaseHasItsMessage) {
    struct Case {
        StoreInstallError error;
        const char* text;
    } cases[] = {
        {StoreInstallError::otherSource("com.example.game", "github.com/someone/game"),
         "com.example.game was installed from github.com/someone/game; uninstall it first to "
         "install this one"},
        {StoreInstallError::otherSource("com.example.game", std::nullopt),
         "com.example.game was installed from a file; uninstall it first to install it from the "
         "Store"},
        {StoreInstallError::repositoryChanged("com.example.game"),
         "The repository com.example.game came from was replaced by another; uninstall it first"},
        {StoreInstallError::changedWhileWaiting("com.example.game"),
         "com.example.game changed while waiting to update; check for updates again"},
        {StoreInstallError::notReady(),
         "The package is still being checked; try again in a minute"},
        {StoreInstallError::badPackage(), "The Morvex Store sent an invalid package"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.error.what(), c.text);
}

TEST(StoreInstallError, EqualOnlyWithTheSameCaseAndPayload) {
    using E = StoreInstallError;
    EXPECT_EQ(E::otherSource("a.b", std::nullopt), E::otherSource("a.b", std::nullopt));
    // An absent source and a repository are different payloads of the same case.
    EXPECT_FALSE(E::otherSource("a.b", std::nullopt) == E::otherSource("a.b", "github.com/x/y"));
    EXPECT_FALSE(E::otherSource("a.b", "github.com/x/y") ==
                 E::otherSource("a.b", "github.com/x/z"));
    // Two cases carrying the same app id are still unequal.
    EXPECT_FALSE(E::repositoryChanged("a.b") == E::changedWhileWaiting("a.b"));
    EXPECT_FALSE(E::repositoryChanged("a.b") == E::repositoryChanged("a.c"));
    EXPECT_EQ(E::notReady(), E::notReady());
    EXPECT_FALSE(E::notReady() == E::badPackage());
}

} // namespace
} // namespace morvex
