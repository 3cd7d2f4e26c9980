/*
 * Tests unpackPackage, which unpacks a package zip into a new staging folder and returns its
 * Manifest, or throws PackageError naming the first problem. test::PackageBuilder writes packages
 * that contain manifest.json and a CHECKSUMS file in sha256sum form. Individual tests remove,
 * alter or mislist entries in these packages. Three helpers support the tests: one reads back file
 * modes, one turns an outcome into a comparable string, and one rewrites declared sizes in the
 * zip's central directory. The table test builds all of its packages in one writeAll call, and
 * then unpacks each one into its own staging folder.
 */
#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Library/UnpackPackage.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Shared/ZipArchive.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TemporaryFolder.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::PackageBuilder;
using test::TemporaryFolder;

// Uses lstat, so a link is inspected rather than followed. 07777 keeps the permission, setuid,
// setgid and sticky bits and drops the file type.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// "" when unpacking succeeds, else the kind and payload of the PackageError.
std::string outcome(const fs::path& package, const fs::path& staging) {
    try {
        unpackPackage(package, staging);
        return "";
    } catch (const PackageError& error) {
        // Prefixes "io: " for I/O failures, so that expectations can tell them apart from content
        // refusals. Every other kind yields only the payload.
        return (error.kind() == PackageError::Kind::io ? "io: " : "") + error.payload();
    }
}

// Sets every central-directory size of the named entries, leaving the data alone.
void declareSizes(const fs::path& package, const std::map<std::string, std::uint32_t>& sizes) {
    // Each central-directory header starts with PK\1\2. Its name length is at offset 28 and its
    // name at offset 46. The uncompressed size at offset 24 is overwritten as four little-endian
    // bytes.
    std::string bytes = test::readFile(package);
    for (std::size_t p = bytes.find("PK\x01\x02"); p != std::string::npos;
         p = bytes.find("PK\x01\x02", p + 4)) {
        std::size_t nameLength = std::uint8_t(bytes[p + 28]) | std::uint8_t(bytes[p + 29]) << 8;
        auto it = sizes.find(bytes.substr(p + 46, nameLength));
        if (it == sizes.end())
            continue;
        // Writes the low byte first, as zip stores its integers.
        for (int i = 0; i < 4; ++i)
            bytes[p + 24 + i] = char(it->second >> (8 * i) & 0xFF);
    }
    test::writeFile(package, bytes);
}

TEST(UnpackPackage, WritesEveryFileWithItsModeAndReturnsTheManifest) {
    // Runs once per archiver, so the result must not depend on which tool wrote the zip.
    for (auto archiver : {PackageBuilder::Archiver::python, PackageBuilder::Archiver::zip}) {
        TemporaryFolder folder;
        PackageBuilder builder;
        builder
            .file("bin/game", PackageBuilder::script(), 0644) // made executable anyway
            .file("assets/level 1.txt", "level", 0644)
            .file("tools/helper", "#!/bin/sh\n", 0744)
            .file("big.bin", std::string(3 << 20, 'x'))
            .folder("empty");
        builder.manifest["name"] = "Spiel";
        fs::path package = builder.write(folder / "game.mvx", archiver);

        // The manifest name set above comes back through unpackPackage's return value.
        Manifest manifest = unpackPackage(package, folder / "staging");
        EXPECT_EQ(manifest.name, "Spiel");
        fs::path s = folder / "staging";
        EXPECT_EQ(test::readFile(s / "assets/level 1.txt"), "level");
        EXPECT_EQ(test::readFile(s / "big.bin"), std::string(3 << 20, 'x'));
        // CHECKSUMS itself is unpacked, byte for byte as written.
        EXPECT_EQ(test::readFile(s / "CHECKSUMS"), builder.checksums());
        EXPECT_TRUE(fs::is_directory(s / "empty"));
        // bin/game, the entry file, becomes 0755 even though it was packed as 0644.
        EXPECT_EQ(modeOf(s / "bin/game"), 0755u);
        EXPECT_EQ(modeOf(s / "assets/level 1.txt"), 0644u);
        // A file packed as 0744 comes out 0755, while the plain 0644 file above keeps its mode.
        EXPECT_EQ(modeOf(s / "tools/helper"), 0755u);
    }
}

// sha256sum separates the digest and the path with two spaces. The path "a b  c.txt" contains a
// second two-space run, and it must still be read as one whole path.
TEST(UnpackPackage, ChecksumsAcceptsSha256sumOutputInItsOtherShapes) {
    TemporaryFolder folder;
    PackageBuilder builder;
    builder.file("a b  c.txt", "spaces"); // a path with a run of two spaces
    std::string text = builder.checksums();
    // Windows line ends, blank lines, lines of spaces and tabs, uppercase digests.
    std::string windows;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // The first 64 characters of each line are the digest; only these are uppercased.
        for (std::size_t i = 0; i < 64; ++i)
            line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        // Each line is followed by CRLF, a line of only spaces and a tab, and an empty line.
        windows += line + "\r\n  \t \r\n\r\n";
        start = end + 1;
    }
    builder.checksumsBytes = windows;
    EXPECT_EQ(outcome(builder.write(folder / "p.mvx"), folder / "s"), "");
}

TEST(UnpackPackage, RefusesWithTheFirstProblem) {
    // The SHA-256 of empty content, which matches the files named "e" that are written with "".
    const std::string emptyDigest =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    struct Case {
        std::string label;
        std::function<void(PackageBuilder&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"no manifest, no CHECKSUMS",
         [](PackageBuilder& b) { b.remove("manifest.json").remove("CHECKSUMS"); },
         "no manifest.json"},
        {"no CHECKSUMS", [](PackageBuilder& b) { b.remove("CHECKSUMS"); }, "no CHECKSUMS"},
        {"manifest 64 KiB + 1",
         [](PackageBuilder& b) {
             // 65537 bytes, one over 64 KiB. Spaces keep the JSON valid while padding it.
             b.manifestBytes =
                 b.manifest.dump() + std::string(65537 - b.manifest.dump().size(), ' ');
         },
         "manifest.json is larger than 64 KiB"},
        {"manifest exactly 64 KiB",
         [](PackageBuilder& b) {
             // Exactly 65536 bytes is accepted, so the bound is inclusive.
             b.manifestBytes =
                 b.manifest.dump() + std::string(65536 - b.manifest.dump().size(), ' ');
         },
         ""},
        {"CHECKSUMS 4 MiB + 1",
         [](PackageBuilder& b) {
             // 4194305 bytes is one over 4 MiB. The padding is newlines, which read as blank
             // lines.
             b.checksumsBytes = b.checksums() + std::string(4194305 - b.checksums().size(), '\n');
         },
         "CHECKSUMS is larger than 4 MiB"},
        {"CHECKSUMS exactly 4 MiB",
         [](PackageBuilder& b) {
             b.checksumsBytes = b.checksums() + std::string(4194304 - b.checksums().size(), '\n');
         },
         ""},
        {"climbs out", [](PackageBuilder& b) { b.file("../x", "x"); },
         "../x has an empty, . or .. part"},
        {"climbs out inside", [](PackageBuilder& b) { b.file("a/../../x", "x"); },
         "a/../../x has an empty, . or .. part"},
        {"absolute", [](PackageBuilder& b) { b.file("/etc/x", "x"); },
         "/etc/x is not a relative path"},
        {"backslash", [](PackageBuilder& b) { b.file("..\\x", "x"); },
         "..\\x is not a relative path"},
        {"drive letter", [](PackageBuilder& b) { b.file("c:x", "x"); },
         "c:x is not a relative path"},
        {"symlink", [](PackageBuilder& b) { b.symlink("bin/link", "/etc/passwd"); },
         "bin/link is a link or a device"},
        {"setuid", [](PackageBuilder& b) { b.entry("bin/su", "x", 0104755); },
         "bin/su is setuid or setgid"},
        {"setgid", [](PackageBuilder& b) { b.entry("bin/sg", "x", 0102755); },
         "bin/sg is setuid or setgid"},
        {"colliding names",
         [](PackageBuilder& b) { b.file("Docs/readme", "1").file("docs/README", "2"); },
         "docs/README appears twice"},
        {"file and folder", [](PackageBuilder& b) { b.file("lib", "1").file("lib/x", "2"); },
         "lib is both a file and a folder"},
        {"unlisted", [](PackageBuilder& b) { b.file("extra.txt", "x").unlisted("extra.txt"); },
         "extra.txt is not listed in CHECKSUMS"},
        {"first unlisted in order",
         [](PackageBuilder& b) {
             // z.txt is added first, yet a.txt is the one reported.
             b.file("z.txt", "z").file("a.txt", "a").unlisted("z.txt").unlisted("a.txt");
         },
         "a.txt is not listed in CHECKSUMS"},
        {"listed but absent",
         [&](PackageBuilder& b) { b.checksumLine(emptyDigest + "  ghost.txt"); },
         "ghost.txt is listed in CHECKSUMS but missing"},
        {"trailing space",
         [&](PackageBuilder& b) {
             // The trailing space stays part of the name, so the listed file is "e " with a space,
             // and no such file exists.
             b.file("e", "").unlisted("e").checksumLine(emptyDigest + "  e ");
         },
         "e  is listed in CHECKSUMS but missing"},
        {"lists a folder",
         [&](PackageBuilder& b) { b.folder("data").checksumLine(emptyDigest + "  data"); },
         "data is listed in CHECKSUMS but missing"},
        {"lists itself", [&](PackageBuilder& b) { b.checksumLine(emptyDigest + "  CHECKSUMS"); },
         "CHECKSUMS is listed in CHECKSUMS but missing"},
        {"wrong digest", [](PackageBuilder& b) { b.wrongDigest("bin/game"); },
         "bin/game does not match its checksum"},
        {"listed twice",
         [&](PackageBuilder& b) { b.file("e", "").checksumLine(emptyDigest + "  e"); },
         "e is listed twice in CHECKSUMS"},
        {"listed twice, first wrong",
         [&](PackageBuilder& b) {
             // The first line's wrong digest is reported before the duplicate listing.
             b.file("e", "").wrongDigest("e").checksumLine(emptyDigest + "  e");
         },
         "e does not match its checksum"},
        {"empty digest",
         [](PackageBuilder& b) { b.file("e", "").unlisted("e").checksumLine("  e"); },
         "e does not match its checksum"},
        {"asterisk form",
         [&](PackageBuilder& b) {
             // The "*" binary-mode marker of sha256sum is refused as a bad line.
             b.file("e", "").unlisted("e").checksumLine(emptyDigest + " *e");
         },
         "bad CHECKSUMS line " + emptyDigest + " *e"},
        {"byte-order mark",
         [](PackageBuilder& b) { b.checksumsBytes = "\xEF\xBB\xBF" + b.checksums(); },
         "manifest.json does not match its checksum"},
        {"CHECKSUMS before manifest",
         [](PackageBuilder& b) {
             // The manifest is invalid and also unlisted, yet the unlisted error wins. So the
             // CHECKSUMS check runs before the manifest is parsed.
             b.manifestBytes = "[]";
             b.unlisted("manifest.json");
         },
         "manifest.json is not listed in CHECKSUMS"},
        {"invalid manifest", [](PackageBuilder& b) { b.manifestBytes = "[]"; },
         "manifest.json must be a JSON object"},
        {"entry missing", [](PackageBuilder& b) { b.remove("bin/game"); },
         "no entry file bin/game"},
        {"entry is a folder", [](PackageBuilder& b) { b.manifest["entry"] = "bin"; },
         "no entry file bin"},
    };
    // All packages are written at once: one start of the zip writer, not one per case.
    TemporaryFolder folder;
    // Sized once and never grown, so the pointers stored in packages stay valid.
    std::vector<PackageBuilder> builders(std::size(cases));
    std::vector<std::pair<const PackageBuilder*, fs::path>> packages;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        cases[i].change(builders[i]);
        packages.emplace_back(&builders[i], folder / (std::to_string(i) + ".mvx"));
    }
    PackageBuilder::writeAll(packages);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A separate staging folder per case, since unpackPackage refuses an existing one.
        const fs::path staging = folder / ("staging-" + std::to_string(i));
        EXPECT_EQ(outcome(packages[i].second, staging), cases[i].expected) << cases[i].label;
    }
}

TEST(UnpackPackage, BoundsTheUnpackedSizeBeforeWritingAnything) {
    TemporaryFolder folder;
    PackageBuilder builder;
    builder.stored().file("big1", "1").file("big2", "2");
    fs::path package = builder.write(folder / "p.mvx");
    // The summed sizes of every entry except big1 and big2.
    std::uint64_t small = 0;
    ZipArchive archive(package);
    for (const ZipEntry& e : archive.entries())
        small += e.name.starts_with("big") ? 0 : e.size;
    // 2^32 − 2, near the largest 32-bit size. Added to the other entries, the declared total
    // exceeds any one field, so the total must be kept wider than 32 bits.
    const std::uint32_t first = 4294967294;
    // Chosen so that small + first + second equals maxUnpackedBytes exactly; second + 1 goes one
    // byte over.
    std::uint32_t second = static_cast<std::uint32_t>(AppLibrary::maxUnpackedBytes - first - small);

    declareSizes(package, {{"big1", first}, {"big2", second + 1}});
    EXPECT_EQ(outcome(package, folder / "staging"), "larger than 8 GiB unpacked");
    // No staging folder exists, so the size check ran before anything was written.
    EXPECT_FALSE(fs::exists(folder / "staging"));

    declareSizes(package, {{"big1", first}, {"big2", second}});
    std::string atTheLimit = outcome(package, folder / "staging");
    EXPECT_NE(atTheLimit, "larger than 8 GiB unpacked");
    // At exactly the bound the size check passes. The declared sizes are still false, so unpacking
    // fails in another way.
    EXPECT_NE(atTheLimit, "");
}

TEST(UnpackPackage, TamperedContentDoesNotMatch) {
    TemporaryFolder folder;
    PackageBuilder builder;
    builder.stored().file("data.txt", "ORIGINAL-CONTENT");
    fs::path package = builder.write(folder / "p.mvx");
    std::string bytes = test::readFile(package);
    // The find relies on the content appearing verbatim in the archive's bytes. The replacement
    // has the same length, so every offset stays put.
    bytes.replace(bytes.find("ORIGINAL-CONTENT"), 16, "TAMPERED-CONTENT");
    test::writeFile(package, bytes);
    EXPECT_EQ(outcome(package, folder / "staging"), "data.txt does not match its checksum");
}

TEST(UnpackPackage, StagingFolderMustBeNew) {
    TemporaryFolder folder;
    fs::path package = PackageBuilder().write(folder / "p.mvx");
    fs::create_directory(folder / "staging");
    // An existing staging folder or a missing parent throws std::system_error, not PackageError.
    EXPECT_THROW(unpackPackage(package, folder / "staging"), std::system_error);
    EXPECT_THROW(unpackPackage(package, folder / "no/parent"), std::system_error);
}

} // namespace
} // namespace morvex
