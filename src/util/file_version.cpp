/*
 * Reads a file's size, modification and status-change times and device and inode from stat, and
 * compares a version kept earlier with the current one. file_state looks by path; open_for_reading
 * opens first and looks through the descriptor with fstat, so the state describes the file
 * actually opened. Both go through regular_file_state, which refuses folders and anything but
 * regular files. Failures are errors of kind io carrying the system's message.
 */
#include "util/file_version.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace util {
namespace {

std::int64_t nanoseconds(const struct timespec& at) {
    // tv_sec 2 and tv_nsec 5 give 2000000005.
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000LL + at.tv_nsec;
}

util::Error system_error(int error_number) {
    // The errno's text from the generic category, such as "No such file or directory" for ENOENT.
    return util::Error(util::ErrorKind::io, std::error_code(error_number, std::generic_category()).message());
}

// A regular file's state; anything else is refused as the system words it.
util::Result<FileState> regular_file_state(const struct stat& st) {
    // Folders are checked first so they get their own message instead of "not supported".
    if (S_ISDIR(st.st_mode)) {
        return util::fail(util::Error(util::ErrorKind::io, std::make_error_code(std::errc::is_a_directory).message()));
    }
    if (!S_ISREG(st.st_mode)) {
        return util::fail(util::Error(util::ErrorKind::io, std::make_error_code(std::errc::not_supported).message()));
    }
    return file_state_of(st);
}

}  // namespace

bool is_same_version(const FileVersion& kept, const FileVersion& now) {
    if (kept.size != now.size || kept.modified_ns != now.modified_ns) return false;
    // A kept version without changed_ns compares size and modification time only; with it, the
    // status-change time must match too.
    return !kept.changed_ns || kept.changed_ns == now.changed_ns;
}

FileVersion file_version_of(const struct stat& st) {
    return FileVersion{static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

FileState file_state_of(const struct stat& st) {
    return FileState{file_version_of(st),
                     FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

util::Result<FileState> file_state(const std::filesystem::path& path) {
    struct stat st{};
    // stat follows symbolic links, so the state is that of the file a link points to.
    if (::stat(path.c_str(), &st) != 0) return util::fail(system_error(errno));
    return regular_file_state(st);
}

util::Result<FileVersion> file_version(const std::filesystem::path& path) {
    auto state = file_state(path);
    if (!state) return std::unexpected(state.error());
    return state->version;
}

util::Result<OpenedFile> open_for_reading(const std::filesystem::path& path) {
    // Not blocking: a FIFO put at the path is refused, not waited on.
    FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor.is_open()) return util::fail(system_error(errno));
    struct stat st{};
    // fstat on the descriptor rather than the path: a rename over the path after the open does not
    // change which file is described.
    if (::fstat(descriptor.get(), &st) != 0) return util::fail(system_error(errno));
    auto state = regular_file_state(st);
    if (!state) return std::unexpected(state.error());
    // The descriptor moves into the result; on every earlier return FileDescriptor closes it.
    return OpenedFile{std::move(descriptor), *state};
}

}  // namespace util
