#pragma once

#include "MorvexCore/Library/Platform.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Store/StoreClient.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvex {

// Which Store the launcher talks to: a saved mirror domain, else
// MORVEX_STORE_API, else the official Store.
class StoreMirror {
public:
    static constexpr std::string_view officialDomain = "morvex.io";

    // The mirror file is device/store/mirror below the root. Touches no disk.
    explicit StoreMirror(const DataRoot& root);

    // The trimmed, lower-cased domain; the official one for an empty entry;
    // nothing when the text is not a host name with at least two labels.
    static std::optional<std::string> validate(std::string_view text);

    // Never fails: an unusable mirror file falls back to the environment.
    StoreClient
    makeClient(const Platform& platform,
               const DataRoot::Environment& environment = DataRoot::processEnvironment()) const;

    // Stores a validated domain atomically. Throws TransportError badURL for
    // an unacceptable entry (nothing is written) and file errors unchanged.
    void save(std::string_view text) const;

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
};

} // namespace morvex
