/*
 * Tests ZipArchive, which opens a zip file, checks its end record and central directory, lists
 * entries and streams each entry's data to a handler in chunks. Fixture archives come from python3
 * scripts that share the prelude below, and the prelude's Zip class patches fields at fixed
 * offsets where no tool writes the wanted damage. makeArchives runs all the scripts of a test in
 * one python3 process. Most tests compare exact PackageError texts, so which check fires first for
 * a given archive is part of what is tested. The last tests truncate and randomly corrupt a small
 * package and require only that opening and extracting end in success or an expected error.
 */
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Shared/ZipArchive.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runChecked;
using test::shellQuote;
using test::TemporaryFolder;
using test::writeFile;

// Archives are written by python3's zipfile (and by zip through sh()); Zip()
// patches the bytes of a written archive where no tool makes the case.
constexpr const char* pythonPrelude = R"(
import os, struct, subprocess, zipfile
from zipfile import ZipFile, ZipInfo, ZIP_STORED, ZIP_DEFLATED, ZIP_BZIP2, ZIP_LZMA

def info(name, mode=None, system=3, method=ZIP_DEFLATED):
    i = ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
    i.compress_type = method
    i.create_system = system
    if mode is not None:
        i.external_attr = mode << 16
    return i

def make(entries, comment=b'', name='a.zip'):
    with ZipFile(name, 'w') as z:
        z.comment = comment
        for e, data in entries:
            z.writestr(e if isinstance(e, ZipInfo) else info(e), data)

def sh(command):
    subprocess.run(command, shell=True, check=True)

def blob(size, seed=1):
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7fffffff
        out += b'%d-' % (x % 1000)
    return bytes(out[:size])

class Zip:
    def __init__(self, name='a.zip'):
        self.name = name
        self.d = bytearray(open(name, 'rb').read())
        self.end = self.d.rfind(b'PK\x05\x06')
        total, size, offset = struct.unpack_from('<HII', self.d, self.end + 10)
        self.central = []
        p = offset
        for _ in range(total):
            self.central.append(p)
            n, x, c = struct.unpack_from('<HHH', self.d, p + 28)
            p += 46 + n + x + c
    def get(self, fmt, at):
        return struct.unpack_from(fmt, self.d, at)[0]
    def put(self, fmt, at, value):
        struct.pack_into(fmt, self.d, at, value)
    def local(self, i):
        return self.get('<I', self.central[i] + 42)
    def data_start(self, i):
        l = self.local(i)
        return l + 30 + self.get('<H', l + 26) + self.get('<H', l + 28)
    def save(self):
        open(self.name, 'wb').write(self.d)
)";

// Runs each script in a folder of its own, all in one python3 process (its
// start-up is slow), and gives the path of each script's a.zip.
std::vector<fs::path> makeArchives(const TemporaryFolder& folder,
                                   const std::vector<std::string>& scripts) {
    // Paths are collected in script order, so archives[i] belongs to scripts[i].
    std::vector<fs::path> archives;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        fs::path caseFolder = folder / ("case-" + std::to_string(i));
        fs::create_directories(caseFolder);
        writeFile(caseFolder / "make.py", scripts[i] + "\n");
        archives.push_back(caseFolder / "a.zip");
    }
    // The driver enters each case folder in turn and execs its make.py with a fresh copy of the
    // prelude's globals, so names one case defines do not leak into the next.
    writeFile(folder / "make-all.py", std::string(pythonPrelude) + R"(
import sys
base = os.getcwd()
for i in range(int(sys.argv[1])):
    os.chdir(os.path.join(base, 'case-%d' % i))
    exec(open('make.py').read(), dict(globals()))
)");
    // One python3 run builds every case, and stderr is merged into the output that runChecked
    // handles.
    runChecked("cd " + shellQuote(folder.path().string()) + " && python3 make-all.py " +
               std::to_string(scripts.size()) + " 2>&1");
    return archives;
}

fs::path makeArchive(const TemporaryFolder& folder, const std::string& script) {
    return makeArchives(folder, {script}).front();
}

// The text of the PackageError.invalid that opening gives, or none when the archive opens.
std::optional<std::string> openRefusal(const fs::path& path) {
    // A PackageError of another kind is recorded as a failure here, but its payload is still
    // returned so the caller's comparison shows it too.
    try {
        ZipArchive archive(path);
        return std::nullopt;
    } catch (const PackageError& error) {
        EXPECT_EQ(error.kind(), PackageError::Kind::invalid) << error.what();
        return error.payload();
    }
}

std::string extractAll(ZipArchive& archive, const ZipEntry& entry,
                       std::vector<std::size_t>* chunkSizes = nullptr) {
    std::string out;
    // Chunks are appended in the order they arrive; the optional vector records each chunk's size
    // for the chunking test.
    archive.extract(entry, [&](std::span<const std::byte> chunk) {
        if (chunkSizes != nullptr)
            chunkSizes->push_back(chunk.size());
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    });
    return out;
}

struct OpenCase {
    const char* what;
    const char* script;
    std::optional<std::string> refusal; // none: the archive opens
};

TEST(ZipArchive, OpensOrRefusesWithTheExactText) {
    // Each row gives the case, the python script that writes a.zip and the expected refusal text,
    // or none when the archive must open. Rows are grouped by the part of the archive they damage,
    // and rows named "before" pin which of two faults is reported first.
    const OpenCase cases[] = {
        // End record.
        {"21-byte file", "open('a.zip', 'wb').write(b'PK\\x05\\x06' + bytes(17))",
         "no zip directory"},
        {"end record only", "make([])", std::nullopt},
        {"end record beyond the searched tail",
         "make([('a', b'x')])\nopen('a.zip', 'ab').write(bytes(65536))", "no zip directory"},
        {"longest comment", "make([('a', b'x')], comment=b'c' * 65535)", std::nullopt},
        {"signature in the last 21 bytes of the comment",
         "make([('a', b'x')], comment=b'note PK\\x05\\x06\\x01' + bytes(16))", std::nullopt},
        {"comment holding a split end record: the later one wins",
         "make([('a', b'x')], comment=b'PK\\x05\\x06\\x01' + bytes(17))",
         "split archives are not supported"},
        {"comment holding a copy of the real end record",
         "make([('a', b'x')])\nz = Zip()\nrecord = bytes(z.d[z.end:z.end + 22])\n"
         "make([('a', b'x')], comment=record)",
         std::nullopt},
        {"this disk not 0", "make([('a', b'x')])\nz = Zip()\nz.put('<H', z.end + 4, 1)\nz.save()",
         "split archives are not supported"},
        {"directory on another disk",
         "make([('a', b'x')])\nz = Zip()\nz.put('<H', z.end + 6, 2)\nz.save()",
         "split archives are not supported"},
        {"records on this disk differ from the total",
         "make([('a', b'x'), ('b', b'y')])\nz = Zip()\nz.put('<H', z.end + 8, 1)\nz.save()",
         "split archives are not supported"},
        {"ZIP64 record count",
         "make([('a', b'x')])\nz = Zip()\nz.put('<H', z.end + 8, 0xFFFF)\n"
         "z.put('<H', z.end + 10, 0xFFFF)\nz.save()",
         "ZIP64 is not supported"},
        {"ZIP64 directory size",
         "make([('a', b'x')])\nz = Zip()\nz.put('<I', z.end + 12, 0xFFFFFFFF)\nz.save()",
         "ZIP64 is not supported"},
        {"ZIP64 directory offset",
         "make([('a', b'x')])\nz = Zip()\nz.put('<I', z.end + 16, 0xFFFFFFFF)\nz.save()",
         "ZIP64 is not supported"},
        {"split test before the ZIP64 test",
         "make([('a', b'x')])\nz = Zip()\nz.put('<H', z.end + 4, 1)\n"
         "z.put('<I', z.end + 12, 0xFFFFFFFF)\nz.save()",
         "split archives are not supported"},
        {"zip -fz", "sh('echo hello > f && zip -q -fz a.zip f')", "ZIP64 is not supported"},
        {"directory above 16 MiB that also runs past the file",
         "make([('a', b'x')])\nz = Zip()\nz.put('<I', z.end + 12, 16777217)\nz.save()",
         "a damaged zip directory"},
        {"directory beyond the file",
         "make([('a', b'x')])\nz = Zip()\nz.put('<I', z.end + 12, len(z.d))\nz.save()",
         "a damaged zip directory"},
        {"more records announced than present",
         "make([('a', b'x')])\nz = Zip()\nz.put('<H', z.end + 8, 2)\nz.put('<H', z.end + 10, 2)\n"
         "z.save()",
         "a damaged zip directory"},
        {"record with a wrong signature",
         "make([('a', b'x'), ('b', b'y')])\nz = Zip()\nz.put('<I', z.central[1], 0x02014B51)\n"
         "z.save()",
         "a damaged zip directory"},
        {"record comment running past the directory",
         "make([('a', b'x')])\nz = Zip()\nz.put('<H', z.central[0] + 32, 40)\nz.save()",
         "a damaged zip directory"},
        // Directory records.
        {"zip -P", "sh('echo secret > f && zip -q -P pw a.zip f')", "encrypted files"},
        {"strong encryption flag",
         "make([('a', b'x')])\nz = Zip()\nz.put('<H', z.central[0] + 8, 0x40)\nz.save()",
         "encrypted files"},
        {"ZIP64 compressed size",
         "make([('a', b'x')])\nz = Zip()\nz.put('<I', z.central[0] + 20, 0xFFFFFFFF)\nz.save()",
         "ZIP64 is not supported"},
        {"ZIP64 uncompressed size",
         "make([('a', b'x')])\nz = Zip()\nz.put('<I', z.central[0] + 24, 0xFFFFFFFF)\nz.save()",
         "ZIP64 is not supported"},
        {"encryption test before the ZIP64 test",
         "make([('a', b'x')])\nz = Zip()\nz.put('<H', z.central[0] + 8, 1)\n"
         "z.put('<I', z.central[0] + 20, 0xFFFFFFFF)\nz.save()",
         "encrypted files"},
        {"ZIP64 local offset",
         "make([('a', b'x')])\nz = Zip()\nz.put('<I', z.central[0] + 42, 0xFFFFFFFF)\nz.save()",
         "ZIP64 is not supported"},
        {"ZIP64 fields only in the local header (python force_zip64)",
         "with ZipFile('a.zip', 'w', ZIP_DEFLATED) as z:\n"
         "    with z.open('big', 'w', force_zip64=True) as f: f.write(b'hello' * 100)",
         std::nullopt},
        {"UTF-8 names with the flag", "make([('café/ünïcode-名前.txt', b'x')])", std::nullopt},
        {"non-ASCII name without the UTF-8 flag",
         "make([('café', b'x')])\nz = Zip()\nz.put('<H', z.central[0] + 8, 0)\nz.save()",
         "a file name that is neither ASCII nor UTF-8"},
        {"non-ASCII name from zip, which sets no flag", "sh('echo x > é && zip -q a.zip é')",
         "a file name that is neither ASCII nor UTF-8"},
        {"flagged name that is not UTF-8",
         "make([('aé', b'x')])\nz = Zip()\nz.d[z.central[0] + 47] = 0xFF\nz.save()",
         "a file name that is not UTF-8"},
        {"overlong encoding of a slash",
         "make([('aé', b'x')])\nz = Zip()\nz.d[z.central[0] + 47:z.central[0] + 49] = "
         "b'\\xC0\\xAF'\nz.save()",
         "a file name that is not UTF-8"},
        {"encoded surrogate",
         "make([('a名', b'x')])\nz = Zip()\nz.d[z.central[0] + 47:z.central[0] + 50] = "
         "b'\\xED\\xA0\\x80'\nz.save()",
         "a file name that is not UTF-8"},
        {"Unicode Path extra field",
         "i = info('a')\ni.extra = b'up\\x06\\x00\\x01' + bytes(5)\nmake([(i, b'x')])",
         "a renamed file (Unicode Path extra field)"},
        {"Unicode Path after another extra record",
         "i = info('a')\ni.extra = b'\\xca\\xfe\\x02\\x00zz' + b'up\\x01\\x00\\x01'\nmake([(i, "
         "b'x')])",
         "a renamed file (Unicode Path extra field)"},
        {"short extra tail is ignored",
         "i = info('a')\ni.extra = b'\\xca\\xfe\\x00\\x00up\\x01'\nmake([(i, b'x')])",
         std::nullopt},
        // Names.
        {"parent part", "make([('../evil', b'x')])", "../evil has an empty, . or .. part"},
        {"absolute name", "make([('/etc/passwd', b'x')])", "/etc/passwd is not a relative path"},
        {"backslash", "make([('bin\\\\app', b'x')])", "bin\\app is not a relative path"},
        {"drive letter", "make([('c:app', b'x')])", "c:app is not a relative path"},
        {"empty part", "make([('bin//app', b'x')])", "bin//app has an empty, . or .. part"},
        {"dot part inside", "make([('bin/./app', b'x')])", "bin/./app has an empty, . or .. part"},
        {"root folder only", "make([('/', b'')])", " is empty"},
        {"folder with two trailing slashes", "make([('bin//', b'')])",
         "bin/ has an empty, . or .. part"},
        // Unix modes.
        {"zip -y symlink", "sh('echo x > f && ln -s f link && zip -q -y a.zip f link')",
         "link is a link or a device"},
        {"character device", "make([(info('dev', 0o020644), b'')])", "dev is a link or a device"},
        {"fifo", "make([(info('pipe', 0o010644), b'')])", "pipe is a link or a device"},
        {"socket", "make([(info('sock', 0o140755), b'')])", "sock is a link or a device"},
        {"setuid", "make([(info('tool', 0o104755), b'x')])", "tool is setuid or setgid"},
        {"setgid", "make([(info('tool', 0o102755), b'x')])", "tool is setuid or setgid"},
        {"setuid file packed by zip", "sh('echo x > tool && chmod 4755 tool && zip -q a.zip tool')",
         "tool is setuid or setgid"},
        {"sticky bit", "make([(info('tool', 0o101755), b'x')])", std::nullopt},
        {"Windows host with link and setuid bits",
         "make([(info('link', 0o124777, system=0), b'x'), (info('tool', 0o106755, system=0), "
         "b'y')])",
         std::nullopt},
        // Methods.
        {"bzip2 file", "make([(info('a.bin', method=ZIP_BZIP2), b'x' * 100)])",
         "a.bin uses compression method 12"},
        {"lzma file", "make([(info('a.bin', method=ZIP_LZMA), b'x' * 100)])",
         "a.bin uses compression method 14"},
        {"folder record with method 12",
         "make([(info('assets/', method=ZIP_BZIP2), b'')])\nz = Zip()\n"
         "z.put('<H', z.central[0] + 10, 12)\nz.save()",
         std::nullopt},
        // Duplicates, after decomposition and lower-casing.
        {"same name twice", "make([('a', b'x'), ('a', b'y')])", "a appears twice"},
        {"names differing in case", "make([('Docs/readme', b'x'), ('docs/README', b'y')])",
         "docs/README appears twice"},
        {"composed and decomposed accent",
         "make([('Caf\\u00e9.txt', b'x'), ('cafe\\u0301.txt', b'y')])",
         "cafe\u0301.txt appears twice"},
        {"folder and file of one name", "make([('bin/', b''), ('bin', b'x')])",
         "bin appears twice"},
        // Files that are also folders.
        {"file and a file below it", "make([('bin', b'x'), ('bin/run', b'y')])",
         "bin is both a file and a folder"},
        {"capitalised file and a file below it", "make([('Bin', b'x'), ('bin/run', b'y')])",
         "bin is both a file and a folder"},
        {"longest file ancestor of the first clashing entry",
         "make([('a/b/c', b'x'), ('a', b'y'), ('a/b', b'z')])", "a/b is both a file and a folder"},
        {"first clashing entry in directory order",
         "make([('a', b'y'), ('a/b', b'z'), ('a/b/c', b'x')])", "a is both a file and a folder"},
        {"folder records alone do not clash", "make([('a/', b''), ('a/b/', b''), ('a/b/c', b'x')])",
         std::nullopt},
    };
    TemporaryFolder folder;
    std::vector<std::string> scripts;
    for (const OpenCase& c : cases)
        scripts.push_back(c.script);
    // Every archive is written before any is opened, so python3 starts only once for the whole
    // table.
    std::vector<fs::path> archives = makeArchives(folder, scripts);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Outside the cases table, the expected texts are compared with the payload, which for
        // name faults starts with the entry's name.
        EXPECT_EQ(openRefusal(archives[i]), cases[i].refusal);
    }
}

TEST(ZipArchive, DirectoryOfExactly16MiBIsReadAndOneByteMoreIsRefused) {
    // 256 records of 46 bytes, a three-byte name and a long comment.
    const char* script = R"(
comments = 16777216 - 256 * 49 + extra
with ZipFile('a.zip', 'w') as z:
    for i in range(256):
        entry = info('%03d' % i, method=ZIP_STORED)
        entry.comment = b'c' * (comments // 256 + (1 if i < comments % 256 else 0))
        z.writestr(entry, b'')
z = Zip()
assert z.get('<I', z.end + 12) == 16777216 + extra
)";
    TemporaryFolder folder;
    // Each record is 46 fixed bytes plus a three-byte name, 49 bytes, so 256 records take 12544
    // bytes and the comments fill the remaining 16764672, 65487 bytes each. With extra = 1 the one
    // leftover byte goes to record 000, making the directory 16777217 bytes long. The script's
    // assert confirms the size field before the test reads it.
    std::vector<fs::path> archives = makeArchives(
        folder, {std::string("extra = 0") + script, std::string("extra = 1") + script});
    EXPECT_EQ(openRefusal(archives[0]), std::nullopt);
    // At exactly 16 MiB the whole directory is read, so all 256 entries are listed.
    EXPECT_EQ(ZipArchive(archives[0]).entries().size(), 256u);
    EXPECT_EQ(openRefusal(archives[1]), "a zip directory larger than 16 MiB");
}

TEST(ZipArchive, ReadsEntriesWrittenByZip) {
    TemporaryFolder folder;
    fs::path tree = folder / "tree";
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "assets/empty");
    std::string big;
    // 200000 short lines, about two megabytes, give zip a file to deflate and the reader one that
    // spans several chunks.
    for (int i = 0; i < 200000; ++i)
        big += "line " + std::to_string(i * 7919 % 10007) + "\n";
    writeFile(tree / "bin/run", "#!/bin/sh\necho hi\n");
    ::chmod((tree / "bin/run").c_str(), 0755);
    writeFile(tree / "assets/big.txt", big);
    writeFile(tree / "assets/tiny", "x");
    // The first 70000 bytes, packed with -0 below so that the entry is stored (method 0).
    writeFile(tree / "stored.txt", big.substr(0, 70000));
    std::string cd = "cd " + shellQuote(tree.string()) + " && ";
    // -z reads the archive comment from standard input, and /dev/null gives an empty one.
    runChecked(cd + "zip -q -r ../a.zip bin assets && zip -q -0 ../a.zip stored.txt && "
                    "zip -q -z ../a.zip < /dev/null");

    ZipArchive archive(folder / "a.zip");
    std::map<std::string, ZipEntry> byName;
    for (const ZipEntry& e : archive.entries())
        byName[e.name] = e;
    // bin, bin/run, assets, assets/big.txt, assets/empty, assets/tiny and stored.txt; folders are
    // listed without their trailing slash.
    ASSERT_EQ(byName.size(), 7u);
    EXPECT_TRUE(byName["bin"].isDirectory);
    EXPECT_TRUE(byName["assets/empty"].isDirectory);
    EXPECT_TRUE(byName["bin/run"].isExecutable);
    EXPECT_FALSE(byName["assets/big.txt"].isExecutable);
    EXPECT_EQ(byName["assets/big.txt"].method, 8);
    EXPECT_EQ(byName["stored.txt"].method, 0);
    // entry() finds only files, so a folder's name gives null.
    EXPECT_EQ(archive.entry("bin"), nullptr); // a folder is no file entry

    for (const char* name : {"bin/run", "assets/big.txt", "assets/tiny", "stored.txt"}) {
        SCOPED_TRACE(name);
        const ZipEntry* entry = archive.entry(name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(extractAll(archive, *entry), readFile(tree / name));
    }
}

TEST(ZipArchive, EntryFieldsFromPython) {
    TemporaryFolder folder;
    fs::path path = makeArchive(folder, R"(
make([
    (info('plain', 0o100644), b'a' * 1000),
    (info('owner-x', 0o100744), b'b'),
    (info('group-x', 0o100010, method=ZIP_STORED), b'c'),
    (info('other-x', 0o100001), b''),
    (info('folder', 0o040755), b''),
    (info('Folder2/', 0o040755), b''),
    (info('win', 0o100755, system=0), b'd'),
])
)");
    ZipArchive archive(path);
    struct Expect {
        const char* name;
        bool isDirectory;
        bool isExecutable;
        std::uint16_t method;
    };
    // With a Unix host, any executable bit (owner, group or other) makes a file executable, and
    // folders are listed as executable. "win" has system 0, so its mode bits are ignored and it is
    // not executable. A folder is recognised either by its mode ("folder") or by a trailing slash
    // ("Folder2/"), and the slash is dropped from the name.
    const Expect expected[] = {
        {"plain", false, false, 8},  {"owner-x", false, true, 8}, {"group-x", false, true, 0},
        {"other-x", false, true, 8}, {"folder", true, true, 8},   {"Folder2", true, true, 8},
        {"win", false, false, 8},
    };
    ASSERT_EQ(archive.entries().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ZipEntry& e = archive.entries()[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, expected[i].name);
        EXPECT_EQ(e.isDirectory, expected[i].isDirectory);
        EXPECT_EQ(e.isExecutable, expected[i].isExecutable);
        if (!e.isDirectory) {
            EXPECT_EQ(e.method, expected[i].method);
        }
    }
    const ZipEntry* plain = archive.entry("plain");
    ASSERT_NE(plain, nullptr);
    // 1000 equal bytes deflate to far fewer than 100.
    EXPECT_EQ(plain->size, 1000u);
    EXPECT_LT(plain->compressedSize, 100u);
    // The second entry's local header follows the first entry: a 30-byte fixed header, the
    // five-byte name "plain", no extra field, then the compressed data.
    EXPECT_EQ(archive.entries()[1].localOffset, 30 + 5 + plain->compressedSize);
    // Lookup needs the exact name; case differences do not match, even though duplicates are
    // judged without case.
    EXPECT_EQ(archive.entry("PLAIN"), nullptr);
    EXPECT_EQ(archive.entry("folder"), nullptr);
}

struct ExtractCase {
    const char* what;
    const char* script; // makes a.zip; the entry named "a.txt" is extracted
    std::optional<std::string> refusal;
};

TEST(ZipArchive, ExtractRefusesDamagedEntries) {
    // Each row's damage lies in the local header, the sizes or the data, which opening does not
    // read, so every archive must still open and the refusal comes from extract.
    const ExtractCase cases[] = {
        {"local header signature broken",
         "make([('a.txt', blob(5000))])\nz = Zip()\nz.put('<I', z.local(0), 0x04034B51)\nz.save()",
         "damaged entry for a.txt"},
        {"local header beyond the file",
         "make([('a.txt', blob(5000))])\nz = Zip()\nz.put('<I', z.central[0] + 42, len(z.d) - 10)\n"
         "z.save()",
         "damaged entry for a.txt"},
        {"local name cut by the end of the file",
         "make([('a.txt', blob(5000))])\nz = Zip()\nz.put('<H', z.local(0) + 26, 0xFFFF)\nz.save()",
         "damaged entry for a.txt"},
        {"local name differs",
         "make([('a.txt', blob(5000))])\nz = Zip()\nz.d[z.local(0) + 30] = ord('b')\nz.save()",
         "a.txt is named differently in its local header"},
        {"data beyond the file",
         "make([('a.txt', blob(5000))])\nz = Zip()\nz.put('<I', z.central[0] + 20, len(z.d))\n"
         "z.save()",
         "damaged entry for a.txt"},
        {"stored, size too small",
         "make([(info('a.txt', method=ZIP_STORED), blob(5000))])\nz = Zip()\n"
         "z.put('<I', z.central[0] + 24, 4999)\nz.save()",
         "a.txt has the wrong size"},
        {"stored, size too large",
         "make([(info('a.txt', method=ZIP_STORED), blob(5000))])\nz = Zip()\n"
         "z.put('<I', z.central[0] + 24, 5001)\nz.save()",
         "a.txt has the wrong size"},
        {"deflated, size too small",
         "make([('a.txt', blob(5000))])\nz = Zip()\nz.put('<I', z.central[0] + 24, 4999)\nz.save()",
         "a.txt has the wrong size"},
        {"deflated, size too large",
         "make([('a.txt', blob(5000))])\nz = Zip()\nz.put('<I', z.central[0] + 24, 5001)\nz.save()",
         "a.txt has the wrong size"},
        {"deflate stream cut short",
         "make([('a.txt', blob(5000))])\nz = Zip()\n"
         "z.put('<I', z.central[0] + 20, z.get('<I', z.central[0] + 20) - 4)\nz.save()",
         "damaged compressed data"},
        {"reserved block type",
         "make([('a.txt', blob(5000))])\nz = Zip()\nz.d[z.data_start(0)] = 0xFF\nz.save()",
         "damaged compressed data"},
        {"bytes after the end of the deflate stream",
         "make([('a.txt', blob(5000)), ('b', b'after')])\nz = Zip()\n"
         "z.put('<I', z.central[0] + 20, z.get('<I', z.central[0] + 20) + 20)\nz.save()",
         std::nullopt},
    };
    TemporaryFolder folder;
    std::vector<std::string> scripts;
    for (const ExtractCase& c : cases)
        scripts.push_back(c.script);
    std::vector<fs::path> archives = makeArchives(folder, scripts);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ExtractCase& c = cases[i];
        SCOPED_TRACE(c.what);
        ZipArchive archive(archives[i]);
        const ZipEntry* entry = archive.entry("a.txt");
        ASSERT_NE(entry, nullptr);
        std::string handed;
        try {
            archive.extract(*entry, [&](std::span<const std::byte> chunk) {
                handed.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            });
            // Reached only when extract returns, and then the handler must have received exactly
            // the size the directory gives.
            EXPECT_EQ(c.refusal, std::nullopt) << "extracted without error";
            EXPECT_EQ(handed.size(), entry->size);
        } catch (const PackageError& error) {
            EXPECT_EQ(error.kind(), PackageError::Kind::invalid);
            // Wrapping the payload lets a row that expects none fail visibly if an error is
            // thrown.
            EXPECT_EQ(std::optional(error.payload()), c.refusal);
        }
        // Never more than the directory's size reaches the handler.
        EXPECT_LE(handed.size(), entry->size);
    }
}

TEST(ZipArchive, ExtractStreamsChunksOfAtMostOneMiBInOrder) {
    TemporaryFolder folder;
    // The stored entry is 2.5 MiB and the deflated one 3 MiB plus 5 bytes, so each needs at least
    // three chunks of at most 1 MiB. The .bin copies let the output be compared byte for byte.
    fs::path path = makeArchive(folder, R"(
make([(info('stored', method=ZIP_STORED), blob(2621440, 3)),
      ('deflated', blob(3 * 1048576 + 5, 4)),
      ('empty', b'')])
open('stored.bin', 'wb').write(blob(2621440, 3))
open('deflated.bin', 'wb').write(blob(3 * 1048576 + 5, 4))
)");
    ZipArchive archive(path);
    for (const char* name : {"stored", "deflated"}) {
        SCOPED_TRACE(name);
        std::vector<std::size_t> chunks;
        EXPECT_EQ(extractAll(archive, *archive.entry(name), &chunks),
                  readFile(path.parent_path() / (std::string(name) + ".bin")));
        ASSERT_GE(chunks.size(), 3u);
        for (std::size_t size : chunks) {
            // No chunk is empty, and none is larger than chunkSize.
            EXPECT_GE(size, 1u);
            EXPECT_LE(size, ZipArchive::chunkSize);
        }
    }
    std::vector<std::size_t> chunks;
    EXPECT_EQ(extractAll(archive, *archive.entry("empty"), &chunks), "");
    // An empty entry makes no handler call at all.
    EXPECT_TRUE(chunks.empty());
}

TEST(ZipArchive, DataHonoursItsLimitBeforeReading) {
    TemporaryFolder folder;
    // The second entry's local header signature is zeroed, so any read of that header fails.
    fs::path path = makeArchive(folder, R"(
make([('manifest.json', b'{"id": "com.example.game"}'), ('broken', blob(100))])
z = Zip()
z.put('<I', z.local(1), 0)
z.save()
)");
    ZipArchive archive(path);
    const ZipEntry& manifest = *archive.entry("manifest.json");
    // A limit equal to the size reads the whole entry; one byte less is refused as too large.
    EXPECT_EQ(archive.data(manifest, manifest.size), R"({"id": "com.example.game"})");
    EXPECT_THROW(
        {
            try {
                archive.data(manifest, manifest.size - 1);
            } catch (const PackageError& error) {
                EXPECT_EQ(error, PackageError::invalid("manifest.json is too large"));
                throw;
            }
        },
        PackageError);
    // The broken entry's local header is never read when the limit refuses it.
    const ZipEntry& broken = *archive.entry("broken");
    try {
        // 99 is below broken's 100 bytes, so the size check refuses it before the damaged local
        // header is read. At 100 the header is read, and its damage is reported.
        archive.data(broken, 99);
        FAIL();
    } catch (const PackageError& error) {
        EXPECT_EQ(error.payload(), "broken is too large");
    }
    try {
        archive.data(broken, 100);
        FAIL();
    } catch (const PackageError& error) {
        EXPECT_EQ(error.payload(), "damaged entry for broken");
    }
}

TEST(ZipArchive, HandlerErrorPassesThroughAndLeavesTheArchiveUsable) {
    TemporaryFolder folder;
    // Entry a is deflated and b stored and just over 2 MiB, so both need more than one chunk and
    // reach a second handler call.
    fs::path path =
        makeArchive(folder, "make([('a', blob(3 * 1048576)), (info('b', method=ZIP_STORED), "
                            "blob(2 * 1048576 + 1))])");
    ZipArchive archive(path);
    for (const char* name : {"a", "b"}) {
        int calls = 0;
        EXPECT_THROW(archive.extract(*archive.entry(name),
                                     [&](std::span<const std::byte>) {
                                         // The second call throws; extract must pass the exception
                                         // through unchanged and call the handler no more.
                                         if (++calls == 2)
                                             throw std::runtime_error("disk full");
                                     }),
                     std::runtime_error);
        EXPECT_EQ(calls, 2);
    }
    // After two aborted extractions the same archive still extracts all of a.
    EXPECT_EQ(extractAll(archive, *archive.entry("a")).size(), 3u * 1048576);
}

TEST(ZipArchive, FileThatCannotBeOpenedIsAnIOError) {
    TemporaryFolder folder;
    try {
        ZipArchive archive(folder / "missing.mvx");
        FAIL();
    } catch (const PackageError& error) {
        // A file that cannot be opened is kind io, not invalid, and its text gives the file name
        // and the system's error message.
        EXPECT_EQ(error, PackageError::io("missing.mvx: No such file or directory"));
    }
}

TEST(ZipArchive, DeepNamesAreJudgedInTimeLinearInTheDirectory) {
    // 250 names of 64 KiB with 32,000 parts each: walking every ancestor of
    // every name one by one would take hours.
    TemporaryFolder folder;
    // 32000 "a" parts joined by slashes make 63999 bytes, and the "%03d/" prefix brings each name
    // to 64003, below the 65535 that the name-length field can hold.
    fs::path path = makeArchive(folder, R"(
deep = '/'.join(['a'] * 32000)
make([(info('%03d/%s' % (i, deep), method=ZIP_STORED), b'') for i in range(250)])
)");
    ZipArchive archive(path);
    EXPECT_EQ(archive.entries().size(), 250u);
}

// Opens the archive and extracts every entry; any outcome but success, a
// PackageError or a system error fails the test (and a crash or an
// out-of-bounds read fails it under the sanitizers).
void openAndExtractEverything(const fs::path& path) {
    // Refusals are expected outcomes and are swallowed; only a mismatch between the bytes handed
    // out and entry.size fails the test directly.
    try {
        ZipArchive archive(path);
        for (const ZipEntry& entry : archive.entries()) {
            try {
                std::uint64_t total = 0;
                archive.extract(entry,
                                [&](std::span<const std::byte> chunk) { total += chunk.size(); });
                EXPECT_EQ(total, entry.size);
            } catch (const PackageError&) {
            }
        }
    } catch (const PackageError&) {
    } catch (const std::system_error&) {
    }
}

// A small package with a folder, an executable file, a stored file with extra-field data and an
// archive comment, so truncation and corruption reach every kind of record.
const char* smallArchiveScript = R"(
checksums = info('CHECKSUMS', method=ZIP_STORED)
checksums.extra = b'\xca\xfe\x04\x00abcd\x01\x00\x02\x00ef'
make([('manifest.json', b'{"id": "com.example.game", "name": "Game"}'),
      (info('bin/', 0o040755), b''),
      (info('bin/run', 0o100755), blob(3000)),
      (checksums, b'0' * 64 + b'  bin/run\n')],
     comment=b'a small package')
)";

TEST(ZipArchive, EveryTruncationIsReadOrRefused) {
    TemporaryFolder folder;
    std::string whole = readFile(makeArchive(folder, smallArchiveScript));
    ASSERT_GT(whole.size(), 500u);
    // The end record and comment, kept after a cut body, make the directory
    // point past the end of the file or into what is left of it.
    std::string_view end = std::string_view(whole).substr(whole.rfind("PK\x05\x06"));
    fs::path cut = folder / "cut.zip";
    // Every prefix length, from an empty file to one byte short of the whole.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        writeFile(cut, std::string_view(whole).substr(0, length));
        openAndExtractEverything(cut);
        // Only prefixes that end before the end record get the record appended; longer prefixes
        // already hold part of it.
        if (length < whole.size() - end.size()) {
            writeFile(cut, std::string(whole, 0, length) + std::string(end));
            openAndExtractEverything(cut);
        }
    }
}

TEST(ZipArchive, RandomlyCorruptedCopiesAreReadOrRefused) {
    TemporaryFolder folder;
    std::string whole = readFile(makeArchive(folder, smallArchiveScript));
    // A fixed seed makes every run apply the same damage in the same rounds.
    std::mt19937 random(20240611);
    // Every other copy is damaged only in the directory and end record,
    // where the sizes, offsets and lengths that steer the reader are.
    const std::size_t directory = whole.find("PK\x01\x02");
    const std::size_t endRecord = whole.rfind("PK\x05\x06");
    ASSERT_NE(directory, std::string::npos);
    fs::path copy = folder / "copy.zip";
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        std::string bytes = whole;
        // Even rounds may change any byte; odd rounds change only bytes from the first directory
        // record on.
        std::size_t from = round % 2 == 0 ? 0 : directory;
        // Between one and eight bytes are changed per copy.
        int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            std::size_t at = from + random() % (bytes.size() - from);
            // Alternate between random bytes and the values that most often
            // meet a boundary: 0x00 and 0xFF.
            switch (random() % 3) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes[at] = '\0';
                break;
            default:
                bytes[at] = '\xFF';
                break;
            }
        }
        // The bytes at +8 and +10 hold this disk's record count and the total; giving both one
        // value from 0 to 7 gets past the split check, so the later directory checks run.
        if (round % 5 == 4) {
            // Same record counts in both fields, so that the split test passes.
            bytes[endRecord + 8] = bytes[endRecord + 10] = static_cast<char>(random() % 8);
        }
        writeFile(copy, bytes);
        openAndExtractEverything(copy);
    }
}

} // namespace
} // namespace morvex
