#include "MorvexCore/System/ProcessInfo.h"

#include "MorvexCore/System/TextFile.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>
#include <string_view>
#include <unistd.h>

namespace morvex {

namespace {

// Both files are far below this; /proc reports a size of 0, so they are read to the end.
constexpr std::uint64_t procFileLimit = 1 << 16;

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Boot time in whole seconds since 1970. Read once: the kernel recomputes it
// from the wall clock, and a value that moved during a run would make every
// recorded start time look like another process.
std::optional<std::uint64_t> bootTime() {
    static const std::optional<std::uint64_t> seconds = []() -> std::optional<std::uint64_t> {
        std::optional<std::string> stat = readWholeFileIfPossible("/proc/stat", procFileLimit);
        if (!stat)
            return std::nullopt;
        std::string_view text(*stat);
        std::size_t at = text.find("\nbtime ");
        if (at == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(at + 7);
        return parseNumber(text.substr(0, text.find('\n')));
    }();
    return seconds;
}

} // namespace

std::optional<std::string> bootID() {
    // Fixed for the life of a boot, so read once.
    static const std::optional<std::string> id = []() -> std::optional<std::string> {
        std::optional<std::string> text =
            readWholeFileIfPossible("/proc/sys/kernel/random/boot_id", procFileLimit);
        if (!text)
            return std::nullopt;
        std::string value = text->substr(0, text->find('\n'));
        if (value.empty())
            return std::nullopt;
        return value;
    }();
    return id;
}

std::optional<std::uint64_t> processStartTicks(pid_t pid) {
    if (pid < 1)
        return std::nullopt;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::optional<std::string> stat = readWholeFileIfPossible(path, procFileLimit);
    if (!stat)
        return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses itself;
    // the fields that follow start after the last ')'.
    std::size_t close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    // rest holds fields 3 onwards, each preceded by one space; field 22 is the start time.
    std::string_view field;
    for (int number = 3; number <= 22; ++number) {
        if (rest.empty() || rest.front() != ' ')
            return std::nullopt;
        rest.remove_prefix(1);
        std::size_t end = rest.find_first_of(" \n");
        field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    return parseNumber(field);
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
    std::optional<std::uint64_t> boot = bootTime();
    long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticksPerSecond <= 0)
        return std::nullopt;
    std::optional<std::uint64_t> ticks = processStartTicks(pid);
    if (!ticks)
        return std::nullopt;
    auto hz = static_cast<std::uint64_t>(ticksPerSecond);
    return *boot * 1'000'000 + *ticks / hz * 1'000'000 + *ticks % hz * 1'000'000 / hz;
}

bool processGroupExists(pid_t group) {
    // kill(-1) would mean every process there is, not a group.
    if (group < 2)
        return false;
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

} // namespace morvex
