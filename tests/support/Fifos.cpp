#include "tests/support/Fifos.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace morvex::test {

void makeFifo(const std::filesystem::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path << ": " << std::strerror(errno);
}

bool returnsWithoutAWriter(const std::filesystem::path& fifo, const std::function<void()>& step,
                           std::chrono::milliseconds limit) {
    std::packaged_task<void()> task(step);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    bool returned = done.wait_for(limit) == std::future_status::ready;
    // A blocked reader's open returns once a writer comes, a blocked writer's
    // once a reader does. Our reader stays open and is drained until the step
    // ends, so that its writes find a reader; our writer comes and goes, so
    // that its reads end. A writer's open fails (ENXIO) while there is no
    // reader, so it is tried again.
    int reader = -1;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (reader < 0)
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        char drained[4096];
        while (reader >= 0 && ::read(reader, drained, sizeof drained) > 0) {
        }
    }
    if (reader >= 0)
        ::close(reader);
    runner.join();
    done.get();
    return returned;
}

} // namespace morvex::test
