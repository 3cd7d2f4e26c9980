/*
 * Unpacks a zip package into a fresh staging folder and verifies it. The archive's directory is
 * checked first (total size, and the presence and size of manifest.json and CHECKSUMS), so a
 * refused package writes nothing. Every entry is then streamed to disk through writeEntry, which
 * hashes the same bytes it writes. The name-to-digest map it builds is checked against CHECKSUMS
 * by matchChecksums, and only after that match is the manifest parsed and its entry file made
 * executable.
 */
#include "MorvexCore/Library/UnpackPackage.h"

#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Shared/ZipArchive.h"
#include "MorvexCore/System/FileHandle.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(std::string what) {
    throw PackageError::invalid(std::move(what));
}

// Streams one file entry to a new file below the staging folder and returns
// the hexadecimal SHA-256 of the bytes written.
std::string writeEntry(ZipArchive& archive, const ZipEntry& entry, const fs::path& target) {
    fs::create_directories(target.parent_path());
    mode_t mode = entry.isExecutable ? 0755 : 0644;
    // Never through a link, never over something already there.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // The mode given to open is reduced by the umask, so fchmod is what sets exactly 0644 or 0755.
    if (fd < 0 || ::fchmod(fd, mode) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw PackageError::io("cannot create " + entry.name);
    }
    FileHandle file(fd);
    SHA256Hasher hasher;
    archive.extract(entry, [&](std::span<const std::byte> chunk) {
        hasher.update(chunk);
        file.writeAll(chunk);
    });
    // release hands the descriptor back so that the result of close can be checked, and a write
    // error reported only at close then throws.
    if (::close(file.release()) != 0)
        throwErrno(target.c_str());
    return sha256DigestHex(hasher.finish());
}

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Every file written must be listed once with its digest, and every listed
// file must have been written.
void matchChecksums(const std::string& checksums, std::map<std::string, std::string> written) {
    const std::string decoded = text::decodeUtf8Lossy(checksums);
    // The copy is the caller's map minus CHECKSUMS itself, which cannot list its own digest.
    // listedOnce keeps the full set so that a second listing can be told apart from an unknown
    // path.
    written.erase("CHECKSUMS");
    const std::map<std::string, std::string> listedOnce = written;
    for (std::string_view line : text::splitLines(decoded)) {
        if (text::trimWhitespace(line).empty())
            continue;
        std::size_t separator = line.find("  ");
        if (separator == std::string_view::npos)
            refuse("bad CHECKSUMS line " + std::string(line));
        // Uppercase hex is lowered before comparing. The path is everything after the first two
        // spaces, untrimmed.
        std::string digest = asciiLower(std::string(line.substr(0, separator)));
        std::string path(line.substr(separator + 2));
        if (auto it = written.find(path); it != written.end()) {
            bool matches = it->second == digest;
            // Erasing on the first match sends any repeat of that path to the listedOnce branch.
            // For example, with written {a} and a listed twice, the first line erases a and the
            // second is refused as listed twice.
            written.erase(it);
            if (!matches)
                refuse(path + " does not match its checksum");
        } else if (listedOnce.contains(path)) {
            refuse(path + " is listed twice in CHECKSUMS");
        } else {
            refuse(path + " is listed in CHECKSUMS but missing");
        }
    }
    if (!written.empty())
        refuse(written.begin()->first + " is not listed in CHECKSUMS");
}

} // namespace

Manifest unpackPackage(const fs::path& package, const fs::path& staging) {
    ZipArchive archive(package);

    std::uint64_t total = 0;
    for (const ZipEntry& entry : archive.entries()) {
        total += entry.size; // at most 65,535 sizes below 4 GiB: no overflow
        if (total > maxUnpackedPackageBytes)
            refuse("larger than 8 GiB unpacked");
    }
    const ZipEntry* manifestEntry = archive.entry("manifest.json");
    if (manifestEntry == nullptr)
        refuse("no manifest.json");
    if (manifestEntry->size > maxPackageManifestBytes)
        refuse("manifest.json is larger than 64 KiB");
    const ZipEntry* checksumsEntry = archive.entry("CHECKSUMS");
    if (checksumsEntry == nullptr)
        refuse("no CHECKSUMS");
    if (checksumsEntry->size > maxPackageChecksumsBytes)
        refuse("CHECKSUMS is larger than 4 MiB");

    // mkdir fails when staging already exists, which keeps the folder new; its parent must already
    // exist.
    if (::mkdir(staging.c_str(), 0777) != 0)
        throwErrno(staging.c_str());

    const fs::path root = standardizedPath(staging);
    const std::string prefix = root.string() + "/";
    std::map<std::string, std::string> written;
    for (const ZipEntry& entry : archive.entries()) {
        fs::path target = standardizedPath(root / entry.name);
        // Containment is checked lexically. The trailing "/" on prefix keeps a sibling such as /s2
        // from passing for root /s. The "/" added to directories lets a "./" entry pass the prefix
        // test, so that target == root is what refuses it.
        if (!(target.string() + (entry.isDirectory ? "/" : "")).starts_with(prefix) ||
            target == root)
            refuse(entry.name + " is outside the package");
        if (entry.isDirectory) {
            fs::create_directories(target);
            continue;
        }
        // Two entries that normalize to the same file fail at O_EXCL inside writeEntry.
        written[entry.name] = writeEntry(archive, entry, target);
    }

    // Both sizes were bounded on the directory and the reader holds every
    // entry to its declared size.
    matchChecksums(readWholeFile(root / "CHECKSUMS", maxPackageChecksumsBytes), written);

    Manifest manifest =
        parseManifest(readWholeFile(root / "manifest.json", maxPackageManifestBytes));
    fs::path entryFile = root / manifest.entry;
    struct stat info {};
    if (::lstat(entryFile.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        refuse("no entry file " + manifest.entry);
    // The entry file gets 0755 whatever mode its own archive flag gave it.
    if (::chmod(entryFile.c_str(), 0755) != 0)
        throwErrno(entryFile.c_str());
    return manifest;
}

} // namespace morvex
