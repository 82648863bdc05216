#include "util/no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace util::no_replace {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

util::Result<bool> failed(int error) { return util::fail(util::ErrorKind::io, errno_text(error)); }

// The file system has no such call, or not for these files.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

util::Result<bool> move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (!unsupported(errno)) return failed(errno);

    // NFS and other file systems without the flag: a hard link never
    // replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        // The file is whole under its new name; a second name left behind
        // (the old one cannot be removed) loses nothing.
        (void)::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (!unsupported(errno) && errno != EPERM && errno != EMLINK) return failed(errno);

    // No hard links either (FAT and the like): take the name with an empty
    // file created exclusively, then put the file over that empty file.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? util::Result<bool>(false) : failed(errno);
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int error = errno;
        (void)::unlink(to.c_str());
        return failed(error);
    }
    return true;
}

}  // namespace util::no_replace
