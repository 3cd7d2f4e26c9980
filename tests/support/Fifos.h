#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace morvex::test {

// Makes a FIFO at the path; fails the current test when it cannot.
void makeFifo(const std::filesystem::path& path);

// Runs the step on a thread of its own and tells whether it returned within
// the limit while nobody used the other end of the FIFO. When it did not, the
// FIFO is opened from the other side, which ends an open that waits (a
// reader then sees an empty file, a writer's bytes are drained), so the test
// can go on; the step is then waited for. An exception of the step reaches
// the caller.
bool returnsWithoutAWriter(const std::filesystem::path& fifo, const std::function<void()>& step,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace morvex::test
