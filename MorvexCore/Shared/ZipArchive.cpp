/*
 * Reads a zip file's central directory once, at construction, and refuses as PackageError any
 * archive a package may not be: split, ZIP64, encrypted, holding links, devices or setuid files,
 * names that fail the path or UTF-8 checks, names equal after folding, or a name that is both a
 * file and a folder. Entries keep directory order; extract streams one entry from its local
 * header, stored or inflated in chunks, into a handler while holding it to its declared size, and
 * data gathers those chunks under a limit.
 */
#include "MorvexCore/Shared/ZipArchive.h"

#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/Inflater.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/System/ByteOrder.h"
#include "MorvexCore/System/Text.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>

namespace morvex {

namespace {

constexpr std::uint32_t endSignature = 0x06054B50;
constexpr std::uint32_t directorySignature = 0x02014B50;
constexpr std::uint32_t localSignature = 0x04034B50;
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t directoryRecordSize = 46;
constexpr std::size_t localHeaderSize = 30;

[[noreturn]] void refuse(std::string what) {
    throw PackageError::invalid(std::move(what));
}

std::string readBytes(FileHandle& handle, std::uint64_t offset, std::size_t count) {
    // A short read leaves the string shorter than asked; callers compare its size to catch a
    // truncated file.
    std::string bytes(count, '\0');
    std::size_t got =
        handle.readAt(offset, std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
    bytes.resize(got);
    return bytes;
}

// Names are compared after canonical decomposition and lower-casing, so that
// two names a case-insensitive or normalizing file system would merge clash.
std::string nameKey(std::string_view name) {
    return text::toLower(text::nfd(name));
}

// Orders keys part by part: "/" sorts before every other byte, so the keys
// below a folder follow that folder's own key without a gap.
bool partwiseLess(std::string_view a, std::string_view b) {
    // Example: "a/b" sorts before "a-b", since '/' wins at index 1 though '-' is the smaller byte,
    // so "a", "a/b", "a/c", "a-b" keep everything below "a" together.
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i])
            continue;
        if (a[i] == '/' || b[i] == '/')
            return a[i] == '/';
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

bool isBelow(std::string_view key, std::string_view folder) {
    return key.size() > folder.size() && key[folder.size()] == '/' && key.starts_with(folder);
}

// For the first entry, in directory order, that lies below a file, the key of
// its longest such ancestor. One pass over the keys in part-wise order with a
// stack of the file keys above the current one keeps this linear in the size
// of the directory, however deep a hostile archive's names are.
std::optional<std::string> firstFileAncestor(const std::vector<ZipEntry>& entries,
                                             const std::vector<std::string>& keys) {
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return partwiseLess(keys[a], keys[b]); });

    std::vector<std::size_t> files; // file keys enclosing the current key, outermost first
    std::size_t first = keys.size();
    std::size_t firstAncestor = 0;
    for (std::size_t i : order) {
        // Pops files that do not enclose the current key; with this ordering, once a key has been
        // left, no later key lies below it.
        while (!files.empty() && !isBelow(keys[i], keys[files.back()]))
            files.pop_back();
        // A key met with a file still on the stack lies below that file; the lowest directory
        // index among such keys is kept, with its innermost enclosing file.
        if (!files.empty() && i < first) {
            first = i;
            firstAncestor = files.back();
        }
        if (!entries[i].isDirectory)
            files.push_back(i);
    }
    if (first == keys.size())
        return std::nullopt;
    return keys[firstAncestor];
}

} // namespace

ZipArchive::ZipArchive(const std::filesystem::path& url) : url_(url) {
    try {
        // An open failure becomes an io error naming the file and the system's message.
        handle_ = FileHandle::openForReading(url);
    } catch (const std::system_error& error) {
        throw PackageError::io(url.filename().string() + ": " + error.code().message());
    }
    length_ = handle_.length();
    readDirectory();
}

void ZipArchive::readDirectory() {
    // Only the last tailSearchSize bytes are searched; the end record and its comment must lie
    // within them.
    std::uint64_t tailLength = std::min(length_, tailSearchSize);
    std::string tail =
        readBytes(handle_, length_ - tailLength, static_cast<std::size_t>(tailLength));
    if (tail.size() < endRecordSize)
        refuse("no zip directory");

    // The last end record wins: a comment may hold the signature, but the
    // real record follows whatever the comment holds.
    std::size_t end = std::string::npos;
    // Scans backward from the last offset where a whole 22-byte record fits, so a file of exactly
    // 22 bytes checks offset 0 alone.
    for (std::size_t p = tail.size() - endRecordSize + 1; p-- > 0;) {
        if (readLE32(tail, p) == endSignature) {
            end = p;
            break;
        }
    }
    if (end == std::string::npos)
        refuse("no zip directory");

    std::uint16_t thisDisk = readLE16(tail, end + 4);
    std::uint16_t directoryDisk = readLE16(tail, end + 6);
    std::uint16_t recordsOnDisk = readLE16(tail, end + 8);
    std::uint16_t totalRecords = readLE16(tail, end + 10);
    std::uint32_t directorySize = readLE32(tail, end + 12);
    std::uint32_t directoryOffset = readLE32(tail, end + 16);
    // A directory wholly in this file has disk numbers 0 and equal record counts; anything else is
    // a multi-disk archive.
    if (thisDisk != 0 || directoryDisk != 0 || recordsOnDisk != totalRecords)
        refuse("split archives are not supported");
    // An all-ones field is how ZIP64 marks a value stored elsewhere, so such archives are refused
    // rather than misread.
    if (totalRecords == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF)
        refuse("ZIP64 is not supported");
    // Summed in 64 bits so a large offset plus size cannot wrap past the length check.
    if (std::uint64_t(directoryOffset) + directorySize > length_)
        refuse("a damaged zip directory");
    if (directorySize > maxDirectorySize)
        refuse("a zip directory larger than 16 MiB");

    std::string directory = readBytes(handle_, directoryOffset, directorySize);
    if (directory.size() < directorySize)
        refuse("a damaged zip directory");

    std::unordered_set<std::string> keys;
    std::vector<std::string> entryKeys;
    std::size_t p = 0;
    for (std::uint32_t record = 0; record < totalRecords; ++record) {
        // Each record must fit whole and start with its signature before any field of it is read.
        if (p + directoryRecordSize > directory.size() ||
            readLE32(directory, p) != directorySignature)
            refuse("a damaged zip directory");
        std::uint16_t madeBy = readLE16(directory, p + 4);
        std::uint16_t flags = readLE16(directory, p + 8);
        std::uint16_t method = readLE16(directory, p + 10);
        std::uint32_t compressedSize = readLE32(directory, p + 20);
        std::uint32_t size = readLE32(directory, p + 24);
        std::size_t nameLength = readLE16(directory, p + 28);
        std::size_t extraLength = readLE16(directory, p + 30);
        std::size_t commentLength = readLE16(directory, p + 32);
        std::uint32_t externalAttributes = readLE32(directory, p + 38);
        std::uint32_t localOffset = readLE32(directory, p + 42);
        std::size_t nameStart = p + directoryRecordSize;
        std::size_t extraStart = nameStart + nameLength;
        // The variable parts follow the 46 fixed bytes; keeping next inside the directory also
        // bounds the name and extra reads below.
        std::size_t next = extraStart + extraLength + commentLength;
        if (next > directory.size())
            refuse("a damaged zip directory");

        if (flags & 0x0041)
            refuse("encrypted files");
        if (compressedSize == 0xFFFFFFFF || size == 0xFFFFFFFF || localOffset == 0xFFFFFFFF)
            refuse("ZIP64 is not supported");

        std::string name = directory.substr(nameStart, nameLength);
        // Without the UTF-8 flag (bit 11) only pure ASCII names are accepted; flagged names must
        // still be valid UTF-8.
        if (!(flags & 0x0800)) {
            for (char c : name) {
                if (static_cast<unsigned char>(c) >= 0x80)
                    refuse("a file name that is neither ASCII nor UTF-8");
            }
        }
        if (!text::isValidUtf8(name))
            refuse("a file name that is not UTF-8");

        for (std::size_t e = extraStart; e + 4 <= extraStart + extraLength;) {
            std::uint16_t id = readLE16(directory, e);
            std::uint16_t length = readLE16(directory, e + 2);
            // This extra field carries a second name for the entry, which would let one entry have
            // two names, so the archive is refused.
            if (id == 0x7075)
                refuse("a renamed file (Unicode Path extra field)");
            e += 4 + length;
        }

        // The trailing slash that marks a folder is removed before the path check, so "docs/" is
        // stored as "docs".
        bool trailingSlash = !name.empty() && name.back() == '/';
        if (trailingSlash)
            name.pop_back();
        if (auto reason = checkRelativePath(name))
            refuse(name + " " + *reason);

        std::uint32_t mode = 0;
        // Only entries made on Unix (host 3) keep a file mode in the top 16 bits of the external
        // attributes; others get mode 0, a plain non-executable file.
        if ((madeBy >> 8) == 3)
            mode = externalAttributes >> 16;
        std::uint32_t type = mode & 0xF000;
        if (type != 0 && type != 0x8000 && type != 0x4000)
            refuse(name + " is a link or a device");
        if (mode & 0x0C00)
            refuse(name + " is setuid or setgid");

        bool isDirectory = trailingSlash || type == 0x4000;
        // Only stored (0) and deflated (8) entries can be read; a folder's method is not checked
        // because a folder is never extracted.
        if (!isDirectory && method != 0 && method != 8)
            refuse(name + " uses compression method " + std::to_string(method));

        std::string key = nameKey(name);
        // Keys fold case and Unicode normalization, so "Read.me" and "read.ME" count as the same
        // name.
        if (!keys.insert(key).second)
            refuse(name + " appears twice");

        entries_.push_back(ZipEntry{.name = std::move(name),
                                    .method = method,
                                    .compressedSize = compressedSize,
                                    .size = size,
                                    .localOffset = localOffset,
                                    .isDirectory = isDirectory,
                                    .isExecutable = (mode & 0111) != 0});
        entryKeys.push_back(std::move(key));
        p = next;
    }

    // Checked after every record is read, since a file and an entry below it may appear in either
    // order.
    if (auto clash = firstFileAncestor(entries_, entryKeys))
        refuse(*clash + " is both a file and a folder");
}

const ZipEntry* ZipArchive::entry(std::string_view name) const {
    for (const ZipEntry& e : entries_) {
        // Lookup is exact and case-sensitive on the stored name, skips folders, and is linear in
        // the number of entries.
        if (!e.isDirectory && e.name == name)
            return &e;
    }
    return nullptr;
}

std::string ZipArchive::data(const ZipEntry& entry, std::uint64_t limit) {
    // The declared size is checked before reading; extract then holds the real output to that same
    // size.
    if (entry.size > limit)
        refuse(entry.name + " is too large");
    std::string bytes;
    // The size comes from the archive; the limit may be generous, so reserve
    // no more than a few chunks up front.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 16 * chunkSize)));
    extract(entry, [&](std::span<const std::byte> chunk) {
        bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    });
    return bytes;
}

void ZipArchive::extract(const ZipEntry& entry, const ChunkHandler& handler) {
    const std::string damaged = "damaged entry for " + entry.name;

    // The local header's own name and extra lengths decide where the data starts; they need not
    // equal the directory's.
    std::string header = readBytes(handle_, entry.localOffset, localHeaderSize);
    if (header.size() < localHeaderSize || readLE32(header, 0) != localSignature)
        refuse(damaged);
    std::size_t localNameLength = readLE16(header, 26);
    std::size_t localExtraLength = readLE16(header, 28);
    std::string localName =
        readBytes(handle_, entry.localOffset + localHeaderSize, localNameLength);
    if (localName.size() < localNameLength)
        refuse(damaged);
    localName = text::decodeUtf8Lossy(localName);
    if (!localName.empty() && localName.back() == '/')
        localName.pop_back();
    // After the same slash trim, the local name must equal the directory name, so both headers
    // describe one entry.
    if (localName != entry.name)
        refuse(entry.name + " is named differently in its local header");

    std::uint64_t offset = entry.localOffset + localHeaderSize + localNameLength + localExtraLength;
    // Checked in 64 bits against the file length before reading, so a damaged size fails before
    // any data is passed on.
    if (offset + entry.compressedSize > length_)
        refuse(damaged);

    std::unique_ptr<Inflater> inflater;
    if (entry.method == 8)
        inflater = std::make_unique<Inflater>();

    std::uint64_t total = 0;
    auto deliver = [&](std::span<const std::byte> piece) {
        total += piece.size();
        // Counted before the handler sees the bytes, so inflated output past the declared size
        // stops there, however much more the stream would make.
        if (total > entry.size)
            refuse(entry.name + " has the wrong size");
        handler(piece);
    };

    // Most package entries are small: the buffer is only as large as the read.
    std::size_t bufferSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize, chunkSize));
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(bufferSize);
    std::uint64_t remaining = entry.compressedSize;
    while (remaining > 0) {
        // Bytes after the end of a deflate stream are ignored, so they need not be read.
        if (inflater && inflater->finished())
            break;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize));
        std::size_t got = handle_.readAt(offset, std::span(buffer.get(), want));
        // No bytes before the compressed size is used up means the file ends early.
        if (got == 0)
            refuse(damaged);
        offset += got;
        remaining -= got;
        std::span<const std::byte> chunk(buffer.get(), got);
        if (inflater)
            inflater->feed(chunk, deliver);
        else
            deliver(chunk);
    }
    // A deflate stream that has not reached its end after all of its compressed bytes is damaged.
    if (inflater && !inflater->finished())
        refuse("damaged compressed data");
    // Output shorter than declared fails here; longer output has already failed in deliver.
    if (total != entry.size)
        refuse(entry.name + " has the wrong size");
}

} // namespace morvex
