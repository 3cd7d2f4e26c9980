#pragma once

#include <string>

// Running peer tools from tests and benchmarks. No GoogleTest here, so that
// the benchmarks can use it too.
namespace morvex::test {

struct CommandResult {
    int status = -1;    // the exit status, or -1 when the command did not exit normally
    std::string output; // standard output
};

// Runs a command line through /bin/sh and collects its standard output.
CommandResult runCommand(const std::string& commandLine);
// Quotes a text for the shell.
std::string shellQuote(const std::string& text);

} // namespace morvex::test
