/*
 * Enforces the direction of includes in two source trees by reading every .h and .cpp file,
 * picking out its include directives and checking each one against a table for that tree. Layers
 * gives, per top folder, the folders of its own tree it may include, the other trees it may never
 * include, and whether angle includes starting with Q are allowed. layeringViolations does the
 * scan; two tests feed it one-file temporary trees to pin its rules, and two run it over the real
 * trees under MORVEX_SOURCE_DIR.
 */
#include "tests/support/TemporaryFolder.h"

#include <algorithm>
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

// What each folder of a tree may include from that tree, which other trees
// it may include at all, and whether it may use Qt.
struct Layers {
    // Must end in "/", because it is matched as a prefix of the include text and its length is cut
    // off to find the folder.
    std::string tree; // "MorvexCore/", "MorvexUI/"
    // Keys are the first path part below the root; a file whose top folder is not a key has every
    // include refused.
    std::map<std::string, std::set<std::string>> allowed;
    // Consulted only for includes outside this tree, by prefix, whether quoted or angled.
    std::vector<std::string> refusedTrees;
    // When false, any angle include whose name starts with "Q" is refused.
    bool qt = false;
};

// The core: every include points down, as the library targets in
// MorvexCore/CMakeLists.txt link.
const Layers coreLayers = {
    "MorvexCore/",
    {
        {"System", {"System"}},
        {"Shared", {"System", "Shared"}},
        {"Library", {"System", "Shared", "Library"}},
        {"Store", {"System", "Shared", "Library", "Store"}},
        {"Flash", {"System", "Shared", "Flash"}},
        {"Update", {"System", "Shared", "Library", "Update"}},
    },
    {"MorvexUI/", "Morvex/", "tests/"},
    false,
};

// The user interface, bottom up: the services every view uses, the shared
// views, then the application model beside the area folders (it owns the
// Store, Flash and Update models, and they read it), and the window's shell
// on top. A folder includes from its own level and those below; the areas
// of one level may use one another's models.
Layers userInterfaceLayers() {
    // Listed bottom up; the order matters because each level inherits every level before it.
    const std::vector<std::vector<std::string>> levels = {
        {"Base"},
        {"Common"},
        {"Model", "Library", "Store", "Flash", "Update", "Settings", "Logs"},
        {"App"},
    };
    // Qt is allowed throughout the interface, unlike the core.
    Layers layers{"MorvexUI/", {}, {"Morvex/", "tests/", "benchmarks/"}, true};
    // Grows level by level, so a folder may include its own level and everything lower: Store gets
    // Base, Common and the seven folders of its level, and App gets all ten.
    std::set<std::string> below;
    for (const auto& level : levels) {
        below.insert(level.begin(), level.end());
        for (const std::string& folder : level)
            layers.allowed[folder] = below;
    }
    return layers;
}

// Every include below `root` (the tree's folder) that reaches a higher or a
// sideways layer, a tree above it or, for the core, Qt, as "<file>: <included>".
std::vector<std::string> layeringViolations(const fs::path& root, const Layers& layers) {
    std::vector<std::string> violations;
    // Throws if root is missing, which is why the tree tests assert a known folder exists first.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        const fs::path relative = entry.path().lexically_relative(root);
        // E.g. "Store/StoreInstaller.h" gives "Store"; a file directly under root gives its own
        // file name, which is never in the table.
        const std::string layer = relative.begin()->string();
        const auto allowed = layers.allowed.find(layer);
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            // Blanks may precede "#" and sit between "#" and "include", as the spaced cases show;
            // a commented-out directive starts with "/" and is skipped here.
            const auto start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line.compare(start, 1, "#") != 0)
                continue;
            const auto word = line.find_first_not_of(" \t", start + 1);
            if (word == std::string::npos || line.compare(word, 7, "include") != 0)
                continue;
            // Takes the first quote or "<" after the word, so a trailing comment after the name is
            // ignored.
            const auto open = line.find_first_of("\"<", word + 7);
            if (open == std::string::npos)
                continue;
            // The closing mark must match the opening one; if it is missing, close is npos and
            // substr takes the rest of the line.
            const auto close = line.find(line[open] == '"' ? '"' : '>', open + 1);
            const std::string included = line.substr(open + 1, close - open - 1);
            bool refused = false;
            // An unknown folder refuses even standard headers, e.g. "Elsewhere/Thing.cpp" with
            // <string>.
            if (allowed == layers.allowed.end()) {
                refused = true; // a new folder needs its place in the table
            } else if (included.starts_with(layers.tree)) {
                // E.g. "MorvexCore/Store/StoreOrigin.h" leaves "Store/StoreOrigin.h", whose first
                // part "Store" is looked up in this folder's set.
                const std::string below = included.substr(layers.tree.size());
                refused = !allowed->second.contains(below.substr(0, below.find('/')));
            } else {
                // The Q test looks only at angle includes, so a quoted name beginning with Q
                // passes it.
                refused = std::any_of(layers.refusedTrees.begin(), layers.refusedTrees.end(),
                                      [&](const std::string& tree) {
                                          return included.starts_with(tree);
                                      }) ||
                          (!layers.qt && line[open] == '<' && included.starts_with("Q"));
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
        {"Library/Profiles.cpp", "#include \"MorvexUI/Model/AppModel.h\"\n", true},
        {"Library/Profiles.cpp", "#include <QString>\n", true},
        {"Library/Profiles.cpp", "#include <filesystem>\n", false},
        {"Library/Profiles.cpp", "// #include \"MorvexCore/Store/StoreClient.h\"\n", false},
        {"Elsewhere/Thing.cpp", "#include <string>\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with " + c.text);
        // A fresh folder per case keeps files from earlier cases out of the count.
        TemporaryFolder core;
        fs::create_directories((core / c.file).parent_path());
        test::writeFile(core / c.file, std::string("#pragma once\n") + c.text);
        EXPECT_EQ(layeringViolations(core.path(), coreLayers).size(), c.refused ? 1u : 0u);
    }
}

TEST(Layering, EveryIncludeOfTheCorePointsDown) {
    const fs::path core = fs::path(MORVEX_SOURCE_DIR) / "MorvexCore";
    // Makes a wrong source path fail here instead of throwing inside the scan.
    ASSERT_TRUE(fs::is_directory(core / "System"));
    const std::vector<std::string> violations = layeringViolations(core, coreLayers);
    // One failure per violation, so every offending include is reported in a single run.
    for (const std::string& violation : violations)
        ADD_FAILURE() << "includes from a higher layer: " << violation;
}

// Runs the same scanner against the level table built by userInterfaceLayers, with Qt allowed and
// the program, test and benchmark trees refused.
TEST(Layering, AnIncludeFromAHigherFolderOfTheUserInterfaceIsFound) {
    struct Case {
        const char* file;
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        // The services include only one another.
        {"Base/Worker.cpp", "#include \"MorvexUI/Base/TaskHandle.h\"\n", false},
        {"Base/Theme.cpp", "#include \"MorvexUI/Common/Fonts.h\"\n", true},
        {"Base/Localizer.h", "#include \"MorvexUI/Model/Page.h\"\n", true},
        {"Base/ErrorMessage.cpp", "#include \"MorvexUI/Flash/FlashModel.h\"\n", true},
        {"Base/Worker.h", "#include \"MorvexUI/App/RootView.h\"\n", true},
        {"Base/Worker.h", "#include \"MorvexCore/System/Error.h\"\n", false},
        {"Base/Theme.cpp", "#include <QApplication>\n", false},
        // The shared views stand on the services only.
        {"Common/ImageLoader.cpp", "#include \"MorvexUI/Base/Worker.h\"\n", false},
        {"Common/EmptyState.cpp", "#include \"MorvexUI/Common/Fonts.h\"\n", false},
        {"Common/CoverArt.cpp", "#include \"MorvexUI/Model/AppModel.h\"\n", true},
        {"Common/ShelfHeader.cpp", "#include \"MorvexUI/Store/StoreModel.h\"\n", true},
        {"Common/Dialogs.cpp", "#include \"MorvexUI/App/Navigation.h\"\n", true},
        {"Common/Dialogs.cpp", "  #  include \"MorvexUI/App/Navigation.h\" // spaced\n", true},
        {"Common/Dialogs.cpp", "// #include \"MorvexUI/App/Navigation.h\"\n", false},
        // The model and the areas use what is below and one another.
        {"Model/AppModel.cpp", "#include \"MorvexUI/Store/StoreModel.h\"\n", false},
        {"Model/AppModel.cpp", "#include \"MorvexUI/App/Pages.h\"\n", true},
        {"Store/DiscoverView.cpp", "#include \"MorvexUI/Model/AppModel.h\"\n", false},
        {"Store/UpdatesView.cpp", "#include \"MorvexUI/Flash/FlashModel.h\"\n", false},
        {"Library/LibraryView.cpp", "#include \"MorvexUI/Common/CoverArt.h\"\n", false},
        {"Library/LibraryView.cpp", "#include \"MorvexUI/App/Sidebar.h\"\n", true},
        {"Settings/SettingsView.cpp", "#include \"MorvexUI/App/ProfileButton.h\"\n", true},
        // The shell sits on everything.
        {"App/RootView.cpp", "#include \"MorvexUI/Logs/LogsView.h\"\n", false},
        {"App/RootView.cpp", "#include \"MorvexUI/Base/Theme.h\"\n", false},
        // Nothing reaches the program, the tests or the benchmarks.
        {"App/MorvexScene.cpp", "#include \"Morvex/main.cpp\"\n", true},
        {"Flash/FlashModel.cpp", "#include \"tests/support/LoopDevice.h\"\n", true},
        {"Store/StoreModel.cpp", "#include \"benchmarks/UiBenchmarkSupport.h\"\n", true},
        {"Elsewhere/Thing.cpp", "#include <QString>\n", true},
    };
    // Built once and shared, since the table depends on no case.
    const Layers layers = userInterfaceLayers();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with " + c.text);
        TemporaryFolder ui;
        fs::create_directories((ui / c.file).parent_path());
        test::writeFile(ui / c.file, std::string("#pragma once\n") + c.text);
        EXPECT_EQ(layeringViolations(ui.path(), layers).size(), c.refused ? 1u : 0u);
    }
}

TEST(Layering, EveryIncludeOfTheUserInterfacePointsDown) {
    const fs::path ui = fs::path(MORVEX_SOURCE_DIR) / "MorvexUI";
    // As in the core test, a known folder must exist before the scan is trusted to mean anything.
    ASSERT_TRUE(fs::is_directory(ui / "Base"));
    const std::vector<std::string> violations = layeringViolations(ui, userInterfaceLayers());
    for (const std::string& violation : violations)
        ADD_FAILURE() << "includes from a higher folder: " << violation;
}

} // namespace
} // namespace morvex
