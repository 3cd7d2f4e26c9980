#include "MorvexCore/System/ChildReaper.h"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvex {

namespace {

constexpr idtype_t waitForPidfd = static_cast<idtype_t>(3); // P_PIDFD, not yet in glibc's idtype_t

void waitBlocking(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Waits for the process of the descriptor until it can be collected, then
// closes the descriptor.
void waitBlockingForDescriptor(int pidfd) {
    siginfo_t info{};
    while (::waitid(waitForPidfd, static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
}

// One thread watches a process descriptor per child and reaps each child when
// its descriptor becomes readable. A process descriptor names exactly one
// process, so a recycled process id can never be reaped by mistake.
class Reaper {
public:
    Reaper() {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ >= 0)
            std::thread([this] { run(); }).detach();
    }

    void add(pid_t child) {
        int pidfd = wake_ < 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        if (pidfd < 0) {
            // Without process descriptors (or out of descriptors) a thread waits for this one
            // child.
            std::thread(waitBlocking, child).detach();
            return;
        }
        {
            std::lock_guard guard(mutex_);
            arriving_.push_back(pidfd);
        }
        std::uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

private:
    void run() {
        std::vector<int> watched;
        std::vector<pollfd> polled;
        for (;;) {
            polled.clear();
            polled.push_back({wake_, POLLIN, 0});
            for (int fd : watched)
                polled.push_back({fd, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), -1) < 0)
                continue; // EINTR; nothing else can fail with valid descriptors
            if (polled[0].revents != 0) {
                std::uint64_t count;
                while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
                }
                std::lock_guard guard(mutex_);
                watched.insert(watched.end(), arriving_.begin(), arriving_.end());
                arriving_.clear();
            }
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (polled[i].revents == 0)
                    continue;
                siginfo_t info{};
                int result = ::waitid(waitForPidfd, static_cast<id_t>(polled[i].fd), &info,
                                      WEXITED | WNOHANG);
                if (result < 0 && errno == EINTR)
                    continue;
                std::erase(watched, polled[i].fd);
                if (result == 0 && info.si_pid == 0) {
                    // Ended, yet not ours to collect: a tracer holds it. Its
                    // descriptor stays readable, so polling it would spin; a
                    // thread of its own waits until the tracer lets go.
                    std::thread(waitBlockingForDescriptor, polled[i].fd).detach();
                    continue;
                }
                // Reaped now, or reaped elsewhere: done.
                ::close(polled[i].fd);
            }
        }
    }

    int wake_ = -1;
    std::mutex mutex_;
    std::vector<int> arriving_;
};

} // namespace

void reapWhenExited(pid_t child) {
    // Lives as long as the process: the thread runs until exit.
    static Reaper* reaper = new Reaper;
    reaper->add(child);
}

} // namespace morvex
