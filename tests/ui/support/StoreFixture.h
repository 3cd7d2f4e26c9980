#pragma once

#include "MorvexCore/Library/StoreOrigin.h"
#include "MorvexCore/Store/StorePackage.h"
#include "MorvexCore/Store/StoreUpdateStatus.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/ModelFixture.h"

#include <cstddef>
#include <string>
#include <vector>

namespace morvex::test {

// One release of an app that the test Store offers.
struct StoreRelease {
    std::string repo;
    std::string appID;
    std::string version;
    StorePackage package;

    StoreOrigin origin() const;
    // The Store's answer that this release updates an installed version.
    StoreUpdateStatus updateFrom(const std::string& installed) const;
};

// A model whose Store is the test Store on 127.0.0.1 (reached as "localhost",
// which the client accepts over plain http).
class StoreFixture : public ModelFixture {
public:
    StoreFixture();

    TestStore store;

    // Serves a package of the app (with `padding` bytes of incompressible
    // data, its entry running the shell body) and, when `offer` is set,
    // offers it for the repository.
    StoreRelease publish(const std::string& repo, const std::string& appID, const std::string& name,
                         const std::string& version, std::size_t padding = 0, bool offer = true,
                         const std::string& body = "exec sleep 30\n");
    // The update check answers these statuses.
    void answerUpdates(const std::vector<StoreUpdateStatus>& statuses);
};

} // namespace morvex::test
