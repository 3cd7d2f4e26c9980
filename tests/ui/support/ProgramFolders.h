#pragma once

#include <QProcessEnvironment>
#include <filesystem>

namespace morvex::test {

// Gives a launcher program that a test starts folders of its own below
// `folder`: its runtime folder (where its hand-off socket lives), cache and
// configuration, so it touches nothing of the user's and no other launcher
// answers for it. Makes them.
void useOwnFolders(QProcessEnvironment& environment, const std::filesystem::path& folder);

} // namespace morvex::test
