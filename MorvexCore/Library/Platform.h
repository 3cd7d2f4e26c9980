#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// What a host runs: the target triples it accepts, in the order the Store is
// asked for them, and the package tier it is entitled to.
struct Platform {
    std::vector<std::string> targets; // never empty
    std::string tier;

    // The host platform. A constant: the real processor is not examined.
    static const Platform& current();

    // The target is listed, and the tier is "lite" or the platform's own.
    bool supports(std::string_view target, std::string_view packageTier) const;
    const std::string& primaryTarget() const { return targets.front(); }

    friend bool operator==(const Platform&, const Platform&) = default;
};

// What an entry file is, judged by its first bytes.
struct ExecutableFormat {
    enum class Kind { machO, script, other };

    Kind kind = Kind::other;
    std::vector<std::int32_t> cpuTypes; // machO only: in file order, duplicates kept

    static ExecutableFormat machO(std::vector<std::int32_t> cpuTypes) {
        return {Kind::machO, std::move(cpuTypes)};
    }
    static ExecutableFormat script() { return {Kind::script, {}}; }
    static ExecutableFormat other() { return {Kind::other, {}}; }

    friend bool operator==(const ExecutableFormat&, const ExecutableFormat&) = default;
};

inline constexpr std::int32_t cpuTypeX86_64 = 0x01000007;
inline constexpr std::int32_t cpuTypeArm64 = 0x0100000C;

// One read of at most 4096 bytes; never fails (unreadable files are `other`).
ExecutableFormat detectFormat(const std::filesystem::path& file);
// The Mach-O CPU type that a target triple's first piece names, if any.
std::optional<std::int32_t> cpuTypeForTarget(std::string_view target);

} // namespace morvex
