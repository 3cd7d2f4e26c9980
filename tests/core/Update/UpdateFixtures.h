#pragma once

#include "MorvexCore/Update/UpdateError.h"
#include "MorvexCore/Update/UpdateFeed.h"
#include "tests/support/Command.h"
#include "tests/support/SigningHelpers.h"
#include "tests/support/TemporaryFolder.h"

#include <filesystem>
#include <ostream>
#include <string>

namespace morvex {

// Failed expectations show the error's text.
inline void PrintTo(const UpdateError& error, std::ostream* out) {
    *out << error.what();
}

} // namespace morvex

namespace morvex::test {

inline LauncherRelease sampleRelease(const std::string& version = "1.2.3") {
    LauncherRelease release;
    release.version = version;
    release.tag = "v" + version;
    release.minimumMacOS = "2.31";
    release.notes = {{"en", "Faster start"}, {"ja", "起動が速くなりました"}};
    release.archive = {"Morvex-" + version + ".zip", std::string(64, 'a'), 1234};
    release.dmg = {"Morvex-" + version + ".tar.gz", std::string(64, 'b'), 2345};
    return release;
}

// A feed document carrying the manifest text, signed with the key.
inline std::string
feedDocument(const std::string& manifest, const SSHKeyPair& key,
             std::string_view signatureNamespace = UpdateFeed::signatureNamespace,
             std::int64_t schema = 1) {
    return toJSON(UpdateEnvelope{schema, manifest, key.sign(manifest, signatureNamespace)}).dump();
}

inline std::string feedDocument(const LauncherRelease& release, const SSHKeyPair& key) {
    return feedDocument(toJSON(release).dump(), key);
}

// Builds a release of the program with the packaging script into the folder:
// Morvex.app, latest.json and releases/<tag>/. The script runs under the
// umask given in octal, else under this process's.
inline std::filesystem::path makeRelease(const std::filesystem::path& out,
                                         const std::string& version, const SSHKeyPair& key,
                                         const std::filesystem::path& program,
                                         const std::string& options = "",
                                         const std::string& umask = "") {
    runChecked((umask.empty() ? std::string() : "umask " + umask + " && ") +
               shellQuote(MORVEX_PACKAGING_DIR "/make-release") + " --version " +
               shellQuote(version) + " --key " + shellQuote(key.privateKeyPath().string()) +
               " --program " + shellQuote(program.string()) + " --out " + shellQuote(out.string()) +
               " " + options + " >/dev/null");
    return out;
}

} // namespace morvex::test
