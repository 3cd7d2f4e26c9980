#pragma once

#include <sys/types.h>

namespace morvex {

// Collects the exit status of a child of this process as soon as it ends, so
// that no finished child lingers as a zombie. The status is discarded and
// nobody is told. Only the children handed in are waited for, never "any
// child", so that other code that waits for its own children is not robbed.
// SIGCHLD is left alone.
void reapWhenExited(pid_t child);

} // namespace morvex
