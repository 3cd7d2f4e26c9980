#pragma once

// Helpers shared by the benchmark programs. Each side of a comparison runs in
// a child process of its own, so that its wall time and peak resident memory
// are measured the same way for our code and for the peer tool.

#include "tests/support/Command.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace morvex::bench {

using test::shellQuote;

// Runs a command line through /bin/sh; its standard output, or nothing when it failed.
inline std::string run(const std::string& command) {
    test::CommandResult result = test::runCommand(command);
    return result.status == 0 ? result.output : std::string();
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

struct ChildRun {
    double seconds = 0;
    double peakMiB = 0; // peak resident set of the child
};

inline ChildRun waitFor(pid_t pid, std::chrono::steady_clock::time_point start) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a benchmark child failed");
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {elapsed.count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Runs work() in a forked child.
template <class Work> ChildRun runInChild(Work&& work) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int code = 0;
        try {
            work();
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    return waitFor(pid, start);
}

// Runs a program with its standard output sent to a file.
inline ChildRun runProgram(const std::vector<std::string>& arguments,
                           const std::filesystem::path& standardOutput) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int fd = ::open(standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::dup2(fd, 1) < 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return waitFor(pid, start);
}

// Writes size bytes of the generator's output in 1 MiB pieces.
template <class Generate>
void writeGenerated(const std::filesystem::path& path, std::uint64_t size, Generate&& generate) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.string());
    std::string piece;
    for (std::uint64_t done = 0; done < size;) {
        piece.clear();
        generate(piece, static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20)));
        if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
            throw std::runtime_error("cannot write " + path.string());
        done += piece.size();
    }
    ::close(fd);
}

// A folder for the benchmark's files: $MORVEX_BENCH_DIR, else one below /tmp.
inline std::filesystem::path workFolder(const char* name) {
    const char* base = std::getenv("MORVEX_BENCH_DIR");
    std::filesystem::path folder = std::filesystem::path(base != nullptr ? base : "/tmp") / name;
    std::filesystem::create_directories(folder);
    return folder;
}

// Runs ours and the peer alternately, one pair per iteration, and reports
// both mean times, their ratio and both peaks of resident memory.
template <class Ours, class Peer> void compare(benchmark::State& state, Ours&& ours, Peer&& peer) {
    double oursTotal = 0, peerTotal = 0, oursPeak = 0, peerPeak = 0;
    for (auto _ : state) {
        ChildRun a = ours();
        ChildRun b = peer();
        oursTotal += a.seconds;
        peerTotal += b.seconds;
        oursPeak = std::max(oursPeak, a.peakMiB);
        peerPeak = std::max(peerPeak, b.peakMiB);
        state.SetIterationTime(a.seconds);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = oursTotal / n;
    state.counters["peer_s"] = peerTotal / n;
    state.counters["ratio"] = oursTotal / peerTotal;
    state.counters["ours_peak_MiB"] = oursPeak;
    state.counters["peer_peak_MiB"] = peerPeak;
}

// Runs a command line through /bin/sh and throws when it fails.
inline void runOrThrow(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// A file of size bytes of pseudo-random noise, written once and kept between runs.
inline void ensureNoiseFile(const std::filesystem::path& file, std::uint64_t size) {
    if (std::filesystem::exists(file) && std::filesystem::file_size(file) == size)
        return;
    Noise noise;
    writeGenerated(file, size, [&](std::string& piece, std::size_t n) {
        piece.resize(n);
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::uint64_t word = noise.next();
            std::memcpy(piece.data() + i, &word, 8);
        }
    });
}

// An image shaped like an OS card image: a quarter noise (compressed kernels
// and packages), a quarter text-like data, half zeros (free space).
inline void writeCardImage(const std::filesystem::path& file, std::uint64_t size) {
    Noise noise;
    std::uint64_t done = 0;
    writeGenerated(file, size, [&](std::string& piece, std::size_t n) {
        piece.resize(n);
        const std::uint64_t quarter = done * 4 / size;
        for (char& c : piece) {
            const std::uint64_t x = noise.next();
            if (quarter == 0)
                c = static_cast<char>(x);
            else if (quarter == 1)
                c = "etc/usr/lib/bin/ \n"[x % 18];
            else
                c = 0;
        }
        done += n;
    });
}

} // namespace morvex::bench
