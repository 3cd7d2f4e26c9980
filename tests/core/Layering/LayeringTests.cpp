#include "tests/support/TemporaryFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

// Which folders of the core each folder may include from: every include
// points down, as the library targets in MorvexCore/CMakeLists.txt link.
const std::map<std::string, std::set<std::string>> allowedLayers = {
    {"System", {"System"}},
    {"Shared", {"System", "Shared"}},
    {"Library", {"System", "Shared", "Library"}},
    {"Store", {"System", "Shared", "Library", "Store"}},
    {"Flash", {"System", "Shared", "Flash"}},
    {"Update", {"System", "Shared", "Library", "Update"}},
};

// Every include in the core that reaches a higher or a sideways layer, the
// user interface, the tests or Qt, as "<file>: <included>".
std::vector<std::string> layeringViolations(const fs::path& core) {
    std::vector<std::string> violations;
    for (const auto& entry : fs::recursive_directory_iterator(core)) {
        const fs::path extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        const fs::path relative = entry.path().lexically_relative(core);
        const std::string layer = relative.begin()->string();
        const auto allowed = allowedLayers.find(layer);
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const auto start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line.compare(start, 1, "#") != 0)
                continue;
            const auto word = line.find_first_not_of(" \t", start + 1);
            if (word == std::string::npos || line.compare(word, 7, "include") != 0)
                continue;
            const auto open = line.find_first_of("\"<", word + 7);
            if (open == std::string::npos)
                continue;
            const auto close = line.find(line[open] == '"' ? '"' : '>', open + 1);
            const std::string included = line.substr(open + 1, close - open - 1);
            bool refused = false;
            if (allowed == allowedLayers.end()) {
                refused = true; // a new folder needs its place in the table
            } else if (included.starts_with("MorvexCore/")) {
                const std::string below = included.substr(std::string("MorvexCore/").size());
                refused = !allowed->second.contains(below.substr(0, below.find('/')));
            } else {
                refused = included.starts_with("MorvexUI/") || included.starts_with("Morvex/") ||
                          included.starts_with("tests/") ||
                          (line[open] == '<' && included.starts_with("Q"));
            }
            if (refused)
                violations.push_back(relative.string() + ": " + included);
        }
    }
    return violations;
}

TEST(Layering, AnIncludeFromAHigherLayerIsFound) {
    struct Case {
        const char* file;
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        {"System/Http.cpp", "#include \"MorvexCore/Shared/Error.h\"\n", true},
        {"System/Http.cpp", "#include \"MorvexCore/System/Error.h\"\n", false},
        {"Shared/DataRoot.h", "#include \"MorvexCore/System/Environment.h\"\n", false},
        {"Shared/Hashing.cpp", "#include \"MorvexCore/Library/Manifest.h\"\n", true},
        {"Library/AppLibrary.h", "#include \"MorvexCore/Store/StoreOrigin.h\"\n", true},
        {"Library/AppLibrary.h", "  #  include \"MorvexCore/Store/StoreOrigin.h\" // spaced\n",
         true},
        {"Store/StoreInstaller.h", "#include \"MorvexCore/Library/AppLibrary.h\"\n", false},
        {"Flash/CardWriter.cpp", "#include \"MorvexCore/Library/Profiles.h\"\n", true},
        {"Flash/CardWriter.cpp", "#include \"MorvexCore/Store/StoreClient.h\"\n", true},
        {"Flash/CardWriter.cpp", "#include \"MorvexCore/Shared/Hashing.h\"\n", false},
        {"Update/Feed.cpp", "#include \"MorvexCore/Library/Manifest.h\"\n", false},
        {"Update/Feed.cpp", "#include \"MorvexCore/Store/StoreClient.h\"\n", true},
        {"Update/Feed.cpp", "#include \"MorvexCore/Flash/CardWriter.h\"\n", true},
        {"Library/Profiles.cpp", "#include \"MorvexUI/App/AppModel.h\"\n", true},
        {"Library/Profiles.cpp", "#include <QString>\n", true},
        {"Library/Profiles.cpp", "#include <filesystem>\n", false},
        {"Library/Profiles.cpp", "// #include \"MorvexCore/Store/StoreClient.h\"\n", false},
        {"Elsewhere/Thing.cpp", "#include <string>\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with " + c.text);
        TemporaryFolder core;
        fs::create_directories((core / c.file).parent_path());
        test::writeFile(core / c.file, std::string("#pragma once\n") + c.text);
        EXPECT_EQ(layeringViolations(core.path()).size(), c.refused ? 1u : 0u);
    }
}

TEST(Layering, EveryIncludeOfTheCorePointsDown) {
    const fs::path core = fs::path(MORVEX_SOURCE_DIR) / "MorvexCore";
    ASSERT_TRUE(fs::is_directory(core / "System"));
    const std::vector<std::string> violations = layeringViolations(core);
    for (const std::string& violation : violations)
        ADD_FAILURE() << "includes from a higher layer: " << violation;
}

} // namespace
} // namespace morvex
