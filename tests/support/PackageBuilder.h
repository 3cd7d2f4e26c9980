#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace morvex::test {

// Writes .mvx packages for tests: a manifest.json, a CHECKSUMS in the form
// sha256sum prints, and the app's files, zipped by another program (python3
// zipfile, or Info-ZIP zip). Starts as a valid app for the host platform:
// id com.example.game, entry bin/game (a shell script, mode 0755).
//
// Hostile variants: any entry name (python only: "../x", "/x", "a\\b",
// "c:x", colliding names), any Unix mode (symlinks, setuid), files left out
// of CHECKSUMS, wrong digests, extra CHECKSUMS lines, or the manifest and
// CHECKSUMS bytes replaced outright.
class PackageBuilder {
public:
    enum class Archiver { python, zip };

    explicit PackageBuilder(std::string id = "com.example.game");

    // The manifest as JSON; edit freely. Ignored when manifestBytes is set.
    nlohmann::json manifest;
    std::optional<std::string> manifestBytes;
    // Replaces the generated CHECKSUMS verbatim.
    std::optional<std::string> checksumsBytes;

    // Adds a regular file, or replaces the entry of that name.
    PackageBuilder& file(const std::string& name, std::string bytes, std::uint32_t mode = 0644);
    PackageBuilder& folder(const std::string& name);
    PackageBuilder& symlink(const std::string& name, const std::string& target);
    // An entry with any Unix mode, file type bits included (python only).
    PackageBuilder& entry(const std::string& name, std::string bytes, std::uint32_t unixMode);
    PackageBuilder& remove(const std::string& name);
    // Left out of CHECKSUMS.
    PackageBuilder& unlisted(const std::string& name);
    // Listed with the digest of other bytes.
    PackageBuilder& wrongDigest(const std::string& name);
    // Appended to the generated CHECKSUMS as it stands (a line end is added).
    PackageBuilder& checksumLine(const std::string& line);
    // Entries stored instead of deflated.
    PackageBuilder& stored();

    // The generated CHECKSUMS text (what write() puts in, unless replaced).
    std::string checksums() const;
    // Writes the package and returns its path.
    std::filesystem::path write(const std::filesystem::path& package,
                                Archiver archiver = Archiver::python) const;
    // Writes many packages with python3, starting each helper program once
    // for all of them: a table of dozens of packages takes a second, not a minute.
    static void
    writeAll(const std::vector<std::pair<const PackageBuilder*, std::filesystem::path>>& packages);

    static std::string script(const std::string& body = "echo hello\n");
    // A thin 64-bit little-endian Mach-O header: file type 2 is an executable, 6 a library.
    static std::string machO(std::int32_t cpuType, std::uint32_t fileType = 2);

private:
    struct Entry {
        std::string name;
        std::string bytes;
        std::uint32_t mode;     // Unix mode with file type bits
        bool generated = false; // manifest.json or CHECKSUMS, filled in by write()
    };
    std::vector<Entry> entries_;
    std::set<std::string> unlisted_;
    std::set<std::string> wrongDigests_;
    std::vector<std::string> extraLines_;
    bool stored_ = false;

    std::string manifestText() const;
    std::string bytesOf(const Entry& e, const std::string& checksumsText) const;
    // The CHECKSUMS text of each builder, from one run of sha256sum.
    static std::vector<std::string> checksumsOf(const std::vector<const PackageBuilder*>& builders);
    PackageBuilder& put(Entry entry);
};

} // namespace morvex::test
