/*
 * Builds zip packages for tests from a list of entries, each with a name, bytes and a Unix mode
 * that carries file type bits. manifest.json and CHECKSUMS are entries marked generated, whose
 * bytes are made only when a package is written: the manifest from the JSON or from replacement
 * bytes, and CHECKSUMS from one sha256sum run over numbered copies of the listed entries. With
 * zip, write() lays the entries out as a real tree and zips it. With python, and in writeAll, each
 * entry's bytes go to a numbered file, and one python3 run of the embedded script zips every
 * package from a JSON layout.
 */
#include "tests/support/PackageBuilder.h"

#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace morvex::test {

namespace fs = std::filesystem;

namespace {

// File type values in the high bits of a Unix mode; each entry's mode ORs one of them with
// permission bits.
constexpr std::uint32_t regularFile = 0100000;
constexpr std::uint32_t directory = 0040000;
constexpr std::uint32_t symbolicLink = 0120000;

// Reads a JSON description of packages and their entries and writes each
// with zipfile, keeping every name and mode exactly as given.
constexpr const char* zipWithPython = R"PY(
import json, shutil, sys, zipfile
for package in json.load(open(sys.argv[1])):
    method = zipfile.ZIP_STORED if package["stored"] else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(package["out"], "w") as archive:
        for e in package["entries"]:
            info = zipfile.ZipInfo(e["name"], date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = e["mode"] << 16
            if e["folder"]:
                info.external_attr |= 0x10
                archive.writestr(info, b"")
                continue
            info.compress_type = method
            with open(e["path"], "rb") as source, archive.open(info, "w") as target:
                shutil.copyfileobj(source, target, 1 << 20)
)PY";

// The interpreter itself, found once: a version manager's python3 on the
// path can be a chain of shell scripts costing a second a start.
const std::string& python() {
    static const std::string path = [] {
        std::string found = runChecked("python3 -c 'import sys; print(sys.executable)'");
        // The printed path ends with a line end, which would otherwise become part of the program
        // name used in every later command.
        while (!found.empty() && (found.back() == '\n' || found.back() == '\r'))
            found.pop_back();
        return found.empty() ? std::string("python3") : found;
    }();
    return path;
}

bool isFolder(std::uint32_t mode) {
    // Masks the file type bits, so 0040755 is a folder while 0100644 or a symlink mode is not.
    return (mode & 0170000) == directory;
}

} // namespace

PackageBuilder::PackageBuilder(std::string id) {
    manifest = {{"id", std::move(id)}, {"name", "Game"},
                {"version", "1.0"},    {"target", "x86_64-apple-darwin"},
                {"tier", "full"},      {"entry", "bin/game"}};
    // Both start empty and marked generated (the fourth field), so their bytes are filled in at
    // write time from whatever state the builder then has.
    put({"manifest.json", "", regularFile | 0644, true});
    put({"CHECKSUMS", "", regularFile | 0644, true});
    file("bin/game", script(), 0755);
}

PackageBuilder& PackageBuilder::put(Entry entry) {
    // Entries keep insertion order, which is the order they are zipped and listed in CHECKSUMS; a
    // same-named entry is overwritten in place, keeping its old position. Replacing manifest.json
    // or CHECKSUMS through file() drops the generated mark, so the given bytes are used.
    auto same = std::find_if(entries_.begin(), entries_.end(),
                             [&](const Entry& e) { return e.name == entry.name; });
    if (same != entries_.end())
        *same = std::move(entry);
    else
        entries_.push_back(std::move(entry));
    return *this;
}

PackageBuilder& PackageBuilder::file(const std::string& name, std::string bytes,
                                     std::uint32_t mode) {
    // Only permission bits of mode survive, so file("x", "", 0100755) still yields a regular file
    // with mode 0755.
    return put({name, std::move(bytes), regularFile | (mode & 07777)});
}

PackageBuilder& PackageBuilder::folder(const std::string& name) {
    // A trailing slash is added, so folder("lib") and folder("lib/") are the same entry and
    // replace each other.
    std::string stored = name.ends_with('/') ? name : name + "/";
    return put({stored, "", directory | 0755});
}

PackageBuilder& PackageBuilder::symlink(const std::string& name, const std::string& target) {
    // The target is kept as the entry's bytes: write() with zip turns it into a real link, and the
    // python path stores it as the entry's content.
    return put({name, target, symbolicLink | 0777});
}

PackageBuilder& PackageBuilder::entry(const std::string& name, std::string bytes,
                                      std::uint32_t unixMode) {
    // Not masked: the mode is stored exactly, file type bits included.
    return put({name, std::move(bytes), unixMode});
}

PackageBuilder& PackageBuilder::remove(const std::string& name) {
    std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
    return *this;
}

PackageBuilder& PackageBuilder::unlisted(const std::string& name) {
    // Only the name is recorded, so it also applies to an entry added later.
    unlisted_.insert(name);
    return *this;
}

PackageBuilder& PackageBuilder::wrongDigest(const std::string& name) {
    wrongDigests_.insert(name);
    return *this;
}

PackageBuilder& PackageBuilder::checksumLine(const std::string& line) {
    extraLines_.push_back(line);
    return *this;
}

PackageBuilder& PackageBuilder::stored() {
    stored_ = true;
    return *this;
}

std::string PackageBuilder::manifestText() const {
    // Replacement bytes win; otherwise it is the JSON with two-space indentation and a final line
    // end.
    return manifestBytes ? *manifestBytes : manifest.dump(2) + "\n";
}

std::string PackageBuilder::checksums() const {
    // Even a single builder goes through the shared path that writeAll uses.
    return checksumsOf({this}).front();
}

std::vector<std::string>
PackageBuilder::checksumsOf(const std::vector<const PackageBuilder*>& builders) {
    // The digests come from sha256sum itself, one call over copies of the
    // contents of every package.
    TemporaryFolder folder;
    // names[i] lists, in order, the entries of builder i whose digests were asked for, so output
    // lines can be handed back builder by builder.
    std::vector<std::vector<std::string>> names(builders.size());
    std::size_t files = 0;
    std::string command = "cd " + shellQuote(folder.path().string()) + " && sha256sum --";
    for (std::size_t i = 0; i < builders.size(); ++i) {
        const PackageBuilder& b = *builders[i];
        if (b.checksumsBytes)
            continue;
        for (const Entry& e : b.entries_) {
            // Folders, CHECKSUMS itself and unlisted names get no line.
            if (isFolder(e.mode) || e.name == "CHECKSUMS" || b.unlisted_.contains(e.name))
                continue;
            // Copies are named by a running number across all builders, so entry names such as
            // "../x" never have to be valid paths, and sha256sum prints lines in argument order.
            std::string content = std::to_string(files++);
            writeFile(folder / content,
                      e.name == "manifest.json" && e.generated ? b.manifestText() : e.bytes);
            names[i].push_back(e.name);
            command += " " + content;
        }
    }
    // With no file argument sha256sum would read standard input, so it is not run at all.
    std::istringstream lines(files > 0 ? runChecked(command) : std::string());
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < builders.size(); ++i) {
        const PackageBuilder& b = *builders[i];
        // Replaced CHECKSUMS bytes pass through untouched; wrong digests and extra lines are then
        // ignored for this builder.
        if (b.checksumsBytes) {
            texts.push_back(*b.checksumsBytes);
            continue;
        }
        std::string text;
        std::string line;
        for (const std::string& name : names[i]) {
            std::getline(lines, line);
            // A sha256sum line starts with the 64 hex digits of the digest, then two spaces and
            // the numbered copy's name, which is replaced by the entry name.
            std::string digest = line.substr(0, 64);
            if (b.wrongDigests_.contains(name))
                digest = std::string(64, digest[0] == '0' ? '1' : '0');
            text += digest + "  " + name + "\n";
        }
        for (const std::string& extra : b.extraLines_)
            text += extra + "\n";
        texts.push_back(std::move(text));
    }
    return texts;
}

std::string PackageBuilder::bytesOf(const Entry& e, const std::string& checksumsText) const {
    // Generated entries take the package's CHECKSUMS text or its manifest text; a manifest.json
    // replaced through file() keeps its own bytes.
    if (e.generated)
        return e.name == "CHECKSUMS" ? checksumsText : manifestText();
    return e.bytes;
}

fs::path PackageBuilder::write(const fs::path& package, Archiver archiver) const {
    if (archiver == Archiver::python) {
        writeAll({{this, package}});
        return fs::absolute(package);
    }
    TemporaryFolder work;
    const std::string checksumsText = checksums();
    fs::path out = fs::absolute(package);
    // Removed first, since zip adds to an existing archive instead of replacing it.
    fs::remove(out);
    // Info-ZIP stores what is on disk, so only names a file system can hold work here.
    fs::path tree = work / "tree";
    fs::create_directory(tree);
    for (const Entry& e : entries_) {
        fs::path target = tree / e.name;
        if (isFolder(e.mode)) {
            fs::create_directories(target);
            continue;
        }
        fs::create_directories(target.parent_path());
        if ((e.mode & 0170000) == symbolicLink) {
            fs::create_symlink(e.bytes, target);
            continue;
        }
        writeFile(target, bytesOf(e, checksumsText));
        // Permissions are set after the bytes are written, so a mode without owner write still
        // gets its content in.
        fs::permissions(target, static_cast<fs::perms>(e.mode & 07777));
    }
    // -X leaves out extra file attributes, -y stores symlinks as links instead of their targets,
    // and -0 stores entries uncompressed after stored().
    runChecked("cd " + shellQuote(tree.string()) + " && zip -q -r -X -y " + (stored_ ? "-0 " : "") +
               shellQuote(out.string()) + " .");
    if (!fs::exists(out))
        throw std::runtime_error("the package was not written: " + out.string());
    return out;
}

void PackageBuilder::writeAll(
    const std::vector<std::pair<const PackageBuilder*, fs::path>>& packages) {
    TemporaryFolder work;
    std::vector<const PackageBuilder*> builders;
    for (const auto& [builder, path] : packages)
        builders.push_back(builder);
    // One sha256sum run covers every package; texts come back in the order of packages.
    const std::vector<std::string> checksumsTexts = checksumsOf(builders);
    nlohmann::json layouts = nlohmann::json::array();
    std::size_t files = 0;
    for (std::size_t p = 0; p < packages.size(); ++p) {
        const PackageBuilder& b = *packages[p].first;
        const fs::path out = fs::absolute(packages[p].second);
        fs::remove(out);
        nlohmann::json layout = {
            {"out", out.string()}, {"stored", b.stored_}, {"entries", nlohmann::json::array()}};
        for (const Entry& e : b.entries_) {
            // Every entry, folders included, gets a numbered content file; the script reads it
            // only for non-folders.
            fs::path content = work / ("content-" + std::to_string(files++));
            writeFile(content, b.bytesOf(e, checksumsTexts[p]));
            layout["entries"].push_back({{"name", e.name},
                                         {"mode", e.mode},
                                         {"folder", isFolder(e.mode)},
                                         {"path", content.string()}});
        }
        layouts.push_back(std::move(layout));
    }
    // One JSON array with an object per package, in the order given, read by one python3 run.
    writeFile(work / "layout.json", layouts.dump());
    writeFile(work / "zip.py", zipWithPython);
    runChecked(shellQuote(python()) + " " + shellQuote((work / "zip.py").string()) + " " +
               shellQuote((work / "layout.json").string()));
    for (const auto& [builder, path] : packages)
        if (!fs::exists(path))
            throw std::runtime_error("the package was not written: " + path.string());
}

std::string PackageBuilder::script(const std::string& body) {
    // No line end is added: the body must bring its own, as the default echo line does.
    return "#!/bin/sh\n" + body;
}

std::string PackageBuilder::machO(std::int32_t cpuType, std::uint32_t fileType) {
    // Writes the low byte first, so 0x01020304 becomes the bytes 04 03 02 01.
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF),
                           char(v >> 24)};
    };
    return le32(0xFEEDFACF) + le32(static_cast<std::uint32_t>(cpuType)) + le32(3) + le32(fileType) +
           std::string(48, '\0');
}

} // namespace morvex::test
