#pragma once

#include <string_view>

// The constants every release check rests on. They are compiled in so that
// neither a server nor the data folder can change them.
namespace morvex::TrustedKeys {

// Signs launcher release manifests (self-update).
inline constexpr std::string_view firstKeyLine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDLYQjpxE2u2PsK8mpD66UgvU1U/MLz7+bdajZjRdyst";
inline constexpr std::string_view updateNamespace = "morvex-macos-update";

// Signs Morvex OS release manifests (card flashing).
inline constexpr std::string_view secondKeyLine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICTosCYxn9pmsUyGRwOBJPGLnOb2jEeJcVELLnwe8BDy";
inline constexpr std::string_view osReleaseNamespace = "morvex-launcher";

// What a staged launcher update must carry.
inline constexpr std::string_view teamIdentifier = "QX7RM42TKV";
inline constexpr std::string_view bundleIdentifier = "io.morvex.launcher";

} // namespace morvex::TrustedKeys
