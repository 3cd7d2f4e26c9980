// Creates one profile named by the second argument in the data root named by
// the first, so that a test can watch the system calls of a creation from
// outside (strace). Prints the new profile's id.
#include "MorvexCore/Library/Profiles.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: morvex-create-profile <data root> <name>\n";
        return 2;
    }
    try {
        morvex::Profiles profiles{morvex::DataRoot(argv[1])};
        std::cout << profiles.create(argv[2]).id << "\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
