#pragma once

#include "MorvexCore/Library/Manifest.h"

#include <filesystem>

namespace morvex {

// Unpacks a package into a new staging folder (its parent must exist, it must
// not), hashing every file as it is written, and proves that the folder holds
// exactly the files CHECKSUMS lists with their digests. Then parses
// manifest.json and makes the entry file executable (0755). Throws
// PackageError for every refusal; on failure the staging folder may hold a
// partial tree, which the caller removes.
Manifest unpackPackage(const std::filesystem::path& package, const std::filesystem::path& staging);

} // namespace morvex
