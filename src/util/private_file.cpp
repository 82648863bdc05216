/*
 * Writes private files by writing a temporary file and renaming it, and also reads and removes
 * them. replace() opens the parent folder once and then works relative to that descriptor
 * (unlinkat, openat, renameat), so every step names the same folder. The temporary sits beside the
 * target, so the rename stays within one folder. A stop hook checked between steps lets tests end
 * the write as a kill would; the temporary left behind is deleted by the next replace() or
 * remove().
 */
#include "util/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/file_descriptor.h"
#include "util/paths.h"

namespace util::private_file {
namespace {

util::Error os_error(std::string_view what, int error) {
    return util::Error(util::ErrorKind::io, std::string(what) + ": " + std::strerror(error));
}

std::filesystem::path temporary_of(const std::filesystem::path& file) {
    auto name = file.filename();
    name += ".tmp";
    return file.parent_path() / name;
}

// The folder, created 0700 with missing parents, and made 0700 itself:
// it must be a real folder (not a link) private to the user.
util::Result<int> open_private_folder(const std::filesystem::path& folder) {
    if (auto ec = util::paths::create_private_dirs(folder)) {
        return util::fail(util::ErrorKind::io, "Cannot create folder: {}", ec.message());
    }
    // O_NOFOLLOW makes the open fail when the folder's last component is a symbolic link, and
    // fchmod then acts on exactly the folder that was opened.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return util::fail(os_error("Cannot open folder", errno));
    if (::fchmod(fd, 0700) != 0) {
        // errno is saved before close, which may overwrite it.
        int saved = errno;
        ::close(fd);
        return util::fail(os_error("Cannot restrict folder", saved));
    }
    return fd;
}

util::Status write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than asked; the loop resumes at the first unwritten byte and
        // retries a call interrupted by a signal.
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return util::fail(os_error("Cannot write file", errno));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

util::Status replace(const std::filesystem::path& file, std::string_view content, const StopAfter& stop_after) {
    // An empty StopAfter never stops.
    auto stop = [&](Step step) { return stop_after && stop_after(step); };
    auto opened = open_private_folder(file.parent_path());
    if (!opened) return std::unexpected(opened.error());
    util::FileDescriptor folder{*opened};
    auto name = file.filename();
    auto temporary = temporary_of(file).filename();

    // A temporary file a killed write left behind is not ours to trust.
    if (::unlinkat(folder.get(), temporary.c_str(), 0) != 0 && errno != ENOENT) {
        return util::fail(os_error("Cannot replace file", errno));
    }
    util::FileDescriptor out{
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!out.is_open()) return util::fail(os_error("Cannot open file", errno));
    if (stop(Step::TemporaryCreated)) return {};
    // The split exists only so a test can stop between the halves: 10 bytes go as 5 then 5, a
    // single byte as 0 then 1.
    auto half = content.size() / 2;
    if (auto r = write_all(out.get(), content.substr(0, half)); !r) return r;
    if (stop(Step::PartWritten)) return {};
    if (auto r = write_all(out.get(), content.substr(half)); !r) return r;
    if (stop(Step::Written)) return {};
    // The data reach the disk before the rename makes them visible under the file's name; close is
    // checked too, because a write error may show up only there.
    if (::fsync(out.get()) != 0) return util::fail(os_error("Cannot write file", errno));
    if (!out.close()) return util::fail(os_error("Cannot write file", errno));
    if (stop(Step::Synced)) return {};
    // The rename is the one moment the file changes: before it the old
    // content is there whole, after it the new one.
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        // After a failed rename the temporary is removed and the file keeps its old content.
        int saved = errno;
        (void)::unlinkat(folder.get(), temporary.c_str(), 0);
        return util::fail(os_error("Cannot replace file", saved));
    }
    if (stop(Step::Renamed)) return {};
    // The folder entry itself, so the rename survives a power cut.
    (void)::fsync(folder.get());
    return {};
}

std::optional<std::string> read(const std::filesystem::path& file) {
    util::FileDescriptor in{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    // A missing file, one that cannot be opened, and a link all give none, while an empty file
    // gives an empty string.
    if (!in.is_open()) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

bool remove(const std::filesystem::path& file) {
    (void)::unlink(temporary_of(file).c_str());
    return ::unlink(file.c_str()) == 0;
}

}  // namespace util::private_file
