/*
 * Turns a file path into a Base64 reference that records the file's device, inode, size and
 * modification time next to its absolute path, and turns such a reference back into a path. encode
 * stats the file, packs the fields with putLittleEndian and appends an FNV-1a checksum. resolve
 * decodes the reference through parse and Reader, which reject any record that is short, wrongly
 * sized or fails the checksum. When the recorded path still names a regular file, resolve returns
 * it and marks it stale if any part of the identity differs. Otherwise IdentitySearch looks for a
 * regular file with the same device, inode and size, first in the old folder and then around its
 * parent, within fixed limits on entries, time and depth.
 */
#include "engine/VideoBookmark.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/*  The reference is a small record of our own, in standard Base64:

        "TVRF"  magic
        u8      version (1)
        u64     device, u64 inode, i64 size, i64 mtime seconds, i64 mtime nanoseconds
        u32     path length in bytes, then the absolute path in UTF-8
        u32     FNV-1a checksum of everything before it

    All numbers little-endian. The checksum makes a damaged reference fail fast instead of
    sending resolve on a search for a file that was never there.
*/

namespace VideoBookmark
{
namespace
{
// The first four bytes of every record; parse rejects anything else before reading further.
constexpr char magic[4] = { 'T', 'V', 'R', 'F' };
// parse refuses records of any other version, so a changed layout needs a new number here.
constexpr juce::uint8 version = 1;
// Bounds the stored path both when encoding and when parsing, so a damaged length field cannot ask
// for a huge string.
constexpr size_t maxPathBytes = 64 * 1024;

// Restoring a project must not hang on a huge or slow folder tree.
constexpr int maxSearchEntries = 20000;
// One deadline for the whole resolve: IdentitySearch fixes it when it is constructed, so the
// search in the folder and the one around its parent share these 250 ms.
constexpr auto maxSearchTime = std::chrono::milliseconds (250);
// Depth 0 is the folder searched from; its subfolders are depth 1 and theirs depth 2, whose own
// subfolders are never queued.
constexpr int maxSearchDepth = 2;

struct FileIdentity
{
    juce::uint64 device = 0;
    juce::uint64 inode = 0;
    juce::int64 size = 0;
    juce::int64 mtimeSeconds = 0;
    juce::int64 mtimeNanoseconds = 0;

    static FileIdentity of (const struct stat& st)
    {
        FileIdentity id;
        id.device = static_cast<juce::uint64> (st.st_dev);
        id.inode = static_cast<juce::uint64> (st.st_ino);
        id.size = static_cast<juce::int64> (st.st_size);
        id.mtimeSeconds = static_cast<juce::int64> (st.st_mtim.tv_sec);
        id.mtimeNanoseconds = static_cast<juce::int64> (st.st_mtim.tv_nsec);
        return id;
    }

    // Used by the search: it matches device, inode and size of a regular file but ignores the
    // modification time, so a file touched after being moved is still found.
    bool sameFileAs (const struct stat& st) const
    {
        return S_ISREG (st.st_mode)
            && static_cast<juce::uint64> (st.st_dev) == device
            && static_cast<juce::uint64> (st.st_ino) == inode
            && static_cast<juce::int64> (st.st_size) == size;
    }

    // Full comparison, modification time included; resolve uses it to mark a file found at its
    // recorded path as stale.
    bool operator== (const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && mtimeSeconds == other.mtimeSeconds && mtimeNanoseconds == other.mtimeNanoseconds;
    }
};

struct Record
{
    FileIdentity identity;
    std::string path;
};

// 32-bit FNV-1a over the given bytes; encode and parse both run it over everything from the magic
// to the end of the path.
juce::uint32 fnv1a (const juce::uint8* data, size_t size)
{
    juce::uint32 hash = 2166136261u;

    for (size_t i = 0; i < size; ++i)
    {
        hash ^= data[i];
        hash *= 16777619u;
    }

    return hash;
}

// Appends the lowest bytes of value, least significant first: value 0x0102 with bytes 4 gives 02
// 01 00 00.
void putLittleEndian (std::vector<juce::uint8>& out, juce::uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<juce::uint8> ((value >> (8 * i)) & 0xffu));
}

// Bounds-checked little-endian reader over a byte range; each read fails rather than run past the
// end, and a failed read leaves the position unchanged.
class Reader
{
public:
    Reader (const juce::uint8* d, size_t n) : data (d), size (n) {}

    bool read (juce::uint64& value, int bytes)
    {
        // pos never exceeds size, so this subtraction cannot wrap.
        if (size - pos < static_cast<size_t> (bytes))
            return false;

        value = 0;

        for (int i = 0; i < bytes; ++i)
            value |= static_cast<juce::uint64> (data[pos++]) << (8 * i);

        return true;
    }

    // Reads eight bytes and reinterprets their bits as a signed value, undoing the cast that
    // encode applies to size and times.
    bool readSigned (juce::int64& value)
    {
        juce::uint64 raw = 0;

        if (! read (raw, 8))
            return false;

        std::memcpy (&value, &raw, sizeof (value));
        return true;
    }

    bool readBytes (std::string& text, size_t count)
    {
        if (size - pos < count)
            return false;

        text.assign (reinterpret_cast<const char*> (data + pos), count);
        pos += count;
        return true;
    }

    size_t position() const { return pos; }
    size_t remaining() const { return size - pos; }

private:
    const juce::uint8* data;
    size_t size;
    size_t pos = 0;
};

bool statPath (const std::string& path, struct stat& st)
{
    return ::stat (path.c_str(), &st) == 0;
}

// Decodes the Base64, checks the magic and the checksum over the whole record, then reads the
// fields in the order encode writes them; on failure the record may be left partly filled.
bool parse (const juce::String& text, Record& record)
{
    juce::MemoryOutputStream decoded;

    if (! juce::Base64::convertFromBase64 (decoded, text))
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (decoded.getData());
    const auto size = decoded.getDataSize();
    constexpr size_t checksumBytes = 4;

    // Nine bytes is the least that can hold magic, version and checksum; shorter input would make
    // the checksum reader start before the data.
    if (size < sizeof (magic) + 1 + checksumBytes || std::memcmp (bytes, magic, sizeof (magic)) != 0)
        return false;

    // The checksum is the last four bytes, so it is checked with its own reader before any field
    // is trusted.
    Reader checksumReader (bytes + size - checksumBytes, checksumBytes);
    juce::uint64 storedChecksum = 0;

    if (! checksumReader.read (storedChecksum, 4)
        || static_cast<juce::uint32> (storedChecksum) != fnv1a (bytes, size - checksumBytes))
        return false;

    // The field reader stops before the checksum, so after the fields only the path remains for it
    // to read.
    Reader reader (bytes + sizeof (magic), size - sizeof (magic) - checksumBytes);
    juce::uint64 recordVersion = 0, pathLength = 0;
    auto& id = record.identity;

    if (! reader.read (recordVersion, 1) || recordVersion != version)
        return false;

    if (! reader.read (id.device, 8) || ! reader.read (id.inode, 8) || ! reader.readSigned (id.size)
        || ! reader.readSigned (id.mtimeSeconds) || ! reader.readSigned (id.mtimeNanoseconds)
        || ! reader.read (pathLength, 4))
        return false;

    // The path must fill the rest exactly: a length that leaves bytes over or runs short marks the
    // record as damaged.
    if (pathLength == 0 || pathLength > maxPathBytes || pathLength != reader.remaining())
        return false;

    if (! reader.readBytes (record.path, static_cast<size_t> (pathLength)))
        return false;

    // Only an absolute path without an embedded NUL is accepted; front() is safe because the
    // length was checked to be nonzero.
    return record.path.front() == '/' && record.path.find ('\0') == std::string::npos;
}

// Folder part of a path: /a/b/c.mov gives /a/b, while /c.mov or a path with no slash gives the
// root.
std::string parentOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');

    if (slash == std::string::npos || slash == 0)
        return "/";

    return path.substr (0, slash);
}

/** Breadth-first search for a file by identity, shared by every folder one resolve visits. */
class IdentitySearch
{
public:
    explicit IdentitySearch (const FileIdentity& target)
        : identity (target), deadline (std::chrono::steady_clock::now() + maxSearchTime)
    {
    }

    /** Searches root and its subfolders down to maxSearchDepth levels; empty when not found. */
    std::string searchFrom (const std::string& root)
    {
        // Each queued folder carries its depth, so the walk goes level by level and stops queueing
        // below maxSearchDepth.
        std::deque<std::pair<std::string, int>> folders { { root, 0 } };

        while (! folders.empty() && ! exhausted())
        {
            auto [folder, depth] = std::move (folders.front());
            folders.pop_front();

            auto found = scanFolder (folder, depth, folders);

            if (! found.empty())
                return found;
        }

        return {};
    }

private:
    // Checked before each folder and each entry; both budgets belong to the object, so once spent
    // they also end any later searchFrom on it.
    bool exhausted()
    {
        return entriesSeen >= maxSearchEntries || std::chrono::steady_clock::now() >= deadline;
    }

    std::string scanFolder (const std::string& folder, int depth,
                            std::deque<std::pair<std::string, int>>& folders)
    {
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd < 0)
            return {};

        struct stat folderStat {};

        // Each folder is read at most once per resolve, keyed by device and inode, so the search
        // around the parent skips the folder already searched, and hard links or mounts cannot
        // make a loop.
        if (::fstat (fd, &folderStat) != 0
            || ! scanned.insert ({ folderStat.st_dev, folderStat.st_ino }).second)
        {
            ::close (fd);
            return {};
        }

        // On success fdopendir takes over fd, so the later closedir closes it too.
        DIR* dir = ::fdopendir (fd);

        if (dir == nullptr)
        {
            ::close (fd);
            return {};
        }

        std::string found;

        while (found.empty() && ! exhausted())
        {
            const auto* entry = ::readdir (dir);

            if (entry == nullptr)
                break;

            if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                continue;

            ++entriesSeen;

            struct stat st {};

            // Links are not followed: a symbolic link is neither a regular file nor a folder here,
            // so it is neither matched nor entered.
            if (::fstatat (fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;

            // Avoids a doubled slash when the folder is the root.
            const auto childPath = (folder == "/" ? std::string() : folder) + "/" + entry->d_name;

            if (identity.sameFileAs (st))
                found = childPath;
            else if (S_ISDIR (st.st_mode) && depth < maxSearchDepth)
                folders.emplace_back (childPath, depth + 1);
        }

        ::closedir (dir);
        return found;
    }

    FileIdentity identity;
    std::chrono::steady_clock::time_point deadline;
    int entriesSeen = 0;
    std::set<std::pair<dev_t, ino_t>> scanned;
};
} // namespace

// Empty for an empty path, a path too long, or a path that is not a regular file once it is made
// absolute against the current working directory; otherwise the record in the layout described
// above.
juce::String encode (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    const auto absolute = juce::File::isAbsolutePath (path)
                            ? path
                            : juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
    const std::string utf8 = absolute.toStdString();

    struct stat st {};

    if (utf8.size() > maxPathBytes || ! statPath (utf8, st) || ! S_ISREG (st.st_mode))
        return {};

    const auto id = FileIdentity::of (st);
    std::vector<juce::uint8> bytes (std::begin (magic), std::end (magic));
    bytes.push_back (version);
    putLittleEndian (bytes, id.device, 8);
    putLittleEndian (bytes, id.inode, 8);
    // Signed fields are written as their bit pattern, which readSigned restores.
    putLittleEndian (bytes, static_cast<juce::uint64> (id.size), 8);
    putLittleEndian (bytes, static_cast<juce::uint64> (id.mtimeSeconds), 8);
    putLittleEndian (bytes, static_cast<juce::uint64> (id.mtimeNanoseconds), 8);
    putLittleEndian (bytes, utf8.size(), 4);
    bytes.insert (bytes.end(), utf8.begin(), utf8.end());
    putLittleEndian (bytes, fnv1a (bytes.data(), bytes.size()), 4);

    return juce::Base64::toBase64 (bytes.data(), bytes.size());
}

// stale comes back true when the file at the recorded path has changed or the file was found
// elsewhere; the result is empty when the reference is malformed or no file is found.
juce::String resolve (const juce::String& text, bool& stale)
{
    stale = false;

    if (text.isEmpty())
        return {};

    Record record;

    if (! parse (text, record))
        return {};

    struct stat st {};

    if (statPath (record.path, st) && S_ISREG (st.st_mode))
    {
        // A file at the recorded path is returned even when its identity differs, marked stale,
        // and no search is made for the original.
        stale = ! (FileIdentity::of (st) == record.identity);
        return juce::String::fromUTF8 (record.path.c_str());
    }

    // Renamed or moved: look for the same file in its folder, then around its parent folder.
    IdentitySearch search (record.identity);
    const auto folder = parentOf (record.path);
    auto found = search.searchFrom (folder);

    // From the root there is no parent to widen the search to.
    if (found.empty() && folder != "/")
        found = search.searchFrom (parentOf (folder));

    if (found.empty())
        return {};

    stale = true;
    return juce::String::fromUTF8 (found.c_str());
}
} // namespace VideoBookmark
