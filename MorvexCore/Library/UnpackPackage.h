#pragma once

#include "MorvexCore/Library/Manifest.h"

#include <cstdint>
#include <filesystem>

namespace morvex {

// Bounds on what a package may hold, checked before anything is written.
inline constexpr std::uint64_t maxUnpackedPackageBytes = 8'589'934'592;
inline constexpr std::uint64_t maxPackageManifestBytes = 65'536;
inline constexpr std::uint64_t maxPackageChecksumsBytes = 4'194'304;

// Unpacks a package into a new staging folder (its parent must exist, it must
// not), hashing every file as it is written, and proves that the folder holds
// exactly the files CHECKSUMS lists with their digests. Then parses
// manifest.json and makes the entry file executable (0755). Throws
// PackageError for every refusal; on failure the staging folder may hold a
// partial tree, which the caller removes.
Manifest unpackPackage(const std::filesystem::path& package, const std::filesystem::path& staging);

} // namespace morvex
