#pragma once

#include "MorvexCore/Library/Platform.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Store/StoreDetail.h"
#include "MorvexCore/Store/StoreFeatured.h"
#include "MorvexCore/Store/StoreOffer.h"
#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexCore/Store/StoreUpdateStatus.h"
#include "MorvexCore/System/Http.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// The Store's JSON API. Every call is one fresh request (two loops aside:
// the offer and the update check ask target after target).
//
// Failures: StoreAPIError (a server answer or no network path, which equals
// StoreAPIError::offline()), morvex::Cancelled, and any other TransportError
// (a TLS failure, too many redirects) unchanged.
class StoreClient {
public:
    // One installed Store app as the update check sends it.
    struct InstalledItem {
        std::string repo;
        std::optional<std::uint64_t> repositoryID;
        std::string id;
        std::string version;

        nlohmann::ordered_json toJSON() const;
        friend bool operator==(const InstalledItem&, const InstalledItem&) = default;
    };

    static constexpr std::size_t updateBatchSize = 200;
    static constexpr const char* listLimit = "48";
    // No Store answer comes near this; a bigger one is not read further.
    static constexpr std::size_t maximumAnswerBytes = 4 << 20;
    static constexpr const char* codeHost = "github.com";

    StoreClient(std::string api, Platform platform, HttpSession& session = HttpSession::shared())
        : api(std::move(api)), platform(std::move(platform)), session(&session) {}

    // MORVEX_STORE_API when it is an https URL or an http URL on localhost,
    // else defaultAPI(); the host platform; the shared session.
    explicit StoreClient(const DataRoot::Environment& environment);

    // "https://" + the official Store domain + "/api".
    static const std::string& defaultAPI();

    // The repository path with empty pieces dropped, or StoreAPIError
    // "bad_repo" when it is not host/owner/name on the code host.
    static std::string checkedRepo(std::string_view repo);

    StoreFeatured featured(std::stop_token stop = {}) const;
    std::vector<StoreSummary> list(const std::optional<std::string>& category,
                                   const std::optional<std::string>& query, const std::string& sort,
                                   std::stop_token stop = {}) const;
    StoreDetail detail(std::string_view repo, std::stop_token stop = {}) const;
    // The offer for the first of the platform's targets that the Store serves.
    StoreOffer offer(std::string_view repo, std::stop_token stop = {}) const;
    // Sent in batches of updateBatchSize; items the Store has no package of
    // for one target are asked again for the next.
    std::vector<StoreUpdateStatus> updates(const std::vector<InstalledItem>& installed,
                                           std::stop_token stop = {}) const;

    std::string api;
    Platform platform;
    HttpSession* session;
    // The inactivity timeout of every request.
    std::chrono::seconds timeout{30};

private:
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    HttpResponse send(HttpRequest request, std::stop_token stop) const;
    HttpResponse get(const std::string& path, const QueryItems& query, std::stop_token stop) const;
    std::string urlFor(const std::string& path, const QueryItems& query) const;
};

} // namespace morvex
