#pragma once
// What tells one version of a file from another: its size, its modification
// time and its status-change time, with the nanoseconds the file system
// keeps. The modification time can be set back (cp -p, rsync -t, touch);
// the status-change time cannot, so a file renamed over another or
// rewritten with its old time restored is another version. So is a change
// of its metadata alone (chmod, a new hard link): the safe side. A rewrite
// that keeps the size within one tick of the file system's clock is not
// told apart.
//
// Within one run a file is also known by its device and inode: a file
// renamed over the one an upload reads is another file. Those are never
// stored: FAT and exFAT cards number their files anew on each mount.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "util/file_descriptor.h"
#include "util/result.h"

namespace util {

struct FileVersion {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since the epoch
    // The status-change time (ctime), since the epoch. Unset in versions
    // stored before it was kept: those compare what they hold.
    std::optional<std::int64_t> changed_ns;

    bool operator==(const FileVersion&) const = default;
};

// Whether the file as read now is still the version kept earlier (which
// may lack the status-change time).
bool is_same_version(const FileVersion& kept, const FileVersion& now);

// Which file of its device a path named when it was looked at.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A file as one look at it found it: its version and which file it is.
struct FileState {
    FileVersion version;
    FileIdentity identity;

    bool operator==(const FileState&) const = default;
};

FileVersion file_version_of(const struct stat& st);
FileState file_state_of(const struct stat& st);

// The regular file at `path` (links followed). A missing file, a folder or
// anything but a regular file is an error of kind io worded by the system
// ("No such file or directory").
util::Result<FileState> file_state(const std::filesystem::path& path);
util::Result<FileVersion> file_version(const std::filesystem::path& path);

// A regular file opened for reading, and its state as the open file had it:
// what is read through it is that file, whatever is renamed over its path.
struct OpenedFile {
    FileDescriptor descriptor;
    FileState state;
};
// Errors as file_state's; never waits on anything but a regular file.
util::Result<OpenedFile> open_for_reading(const std::filesystem::path& path);

}  // namespace util
