#pragma once

#include "MorvexCore/System/Error.h"

#include <optional>
#include <string>

namespace morvex {

// Why the Store installer refused to install or update a package.
class StoreInstallError : public Error {
public:
    enum class Kind { otherSource, repositoryChanged, changedWhileWaiting, notReady, badPackage };

    // The app was installed from another repository (`from`), or from a file
    // (no `from`).
    static StoreInstallError otherSource(std::string appID, std::optional<std::string> from);
    static StoreInstallError repositoryChanged(std::string appID);
    static StoreInstallError changedWhileWaiting(std::string appID);
    static StoreInstallError notReady();
    static StoreInstallError badPackage();

    Kind kind() const noexcept { return kind_; }
    // Empty for notReady and badPackage.
    const std::string& appID() const noexcept { return appID_; }
    const std::optional<std::string>& from() const noexcept { return from_; }

    friend bool operator==(const StoreInstallError& a, const StoreInstallError& b) {
        return a.kind_ == b.kind_ && a.appID_ == b.appID_ && a.from_ == b.from_;
    }

private:
    StoreInstallError(Kind kind, std::string appID, std::optional<std::string> from);

    Kind kind_;
    std::string appID_;
    std::optional<std::string> from_;
};

} // namespace morvex
