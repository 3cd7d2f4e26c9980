/*
 * Builds Store install errors: each factory fixes a Kind and an app id, and the constructor turns
 * these into the user message through describe before handing it to Error.
 */
#include "MorvexCore/Store/StoreInstallError.h"

namespace morvex {

namespace {

// The id and from appear only in the messages for otherSource, repositoryChanged and
// changedWhileWaiting; the other kinds ignore them.
std::string describe(StoreInstallError::Kind kind, const std::string& id,
                     const std::optional<std::string>& from) {
    switch (kind) {
    case StoreInstallError::Kind::otherSource:
        if (from)
            return id + " was installed from " + *from + "; uninstall it first to install this one";
        return id + " was installed from a file; uninstall it first to install it from the Store";
    case StoreInstallError::Kind::repositoryChanged:
        return "The repository " + id + " came from was replaced by another; uninstall it first";
    case StoreInstallError::Kind::changedWhileWaiting:
        return id + " changed while waiting to update; check for updates again";
    case StoreInstallError::Kind::notReady:
        return "The package is still being checked; try again in a minute";
    case StoreInstallError::Kind::badPackage:
        // badPackage leaves the switch and takes the message after it, as does any value outside
        // the listed kinds.
        break;
    }
    return "The Morvex Store sent an invalid package";
}

} // namespace

StoreInstallError::StoreInstallError(Kind kind, std::string appID, std::optional<std::string> from)
    : Error(describe(kind, appID, from)), kind_(kind), appID_(std::move(appID)),
      from_(std::move(from)) {}

StoreInstallError StoreInstallError::otherSource(std::string appID,
                                                 std::optional<std::string> from) {
    return {Kind::otherSource, std::move(appID), std::move(from)};
}

StoreInstallError StoreInstallError::repositoryChanged(std::string appID) {
    return {Kind::repositoryChanged, std::move(appID), std::nullopt};
}

StoreInstallError StoreInstallError::changedWhileWaiting(std::string appID) {
    return {Kind::changedWhileWaiting, std::move(appID), std::nullopt};
}

// notReady and badPackage carry an empty id and no from, so two errors of either kind compare
// equal by kind alone.
StoreInstallError StoreInstallError::notReady() {
    return {Kind::notReady, {}, std::nullopt};
}

StoreInstallError StoreInstallError::badPackage() {
    return {Kind::badPackage, {}, std::nullopt};
}

} // namespace morvex
