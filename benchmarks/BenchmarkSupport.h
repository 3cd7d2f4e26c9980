#pragma once

// Small helpers shared by the benchmark programs.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace morvex::bench {

// Runs a command line through /bin/sh; its standard output, or nothing when it failed.
inline std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    return ::pclose(pipe) == 0 ? output : std::string();
}

// The peak resident memory of this process so far.
inline double maxRSSMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

// A fresh folder on disk (not in a RAM-backed /tmp); empty when none can be made.
inline std::filesystem::path makeWorkFolder() {
    std::string pattern = "/var/tmp/morvex-bench-XXXXXX";
    return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// A cheap stream of pseudo-random 64-bit words (xorshift).
class Noise {
public:
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

} // namespace morvex::bench
