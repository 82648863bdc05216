#include "queue/local_copy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "util/file_descriptor.h"
#include "util/text.h"

namespace queue::local_copy {
namespace {

// Past this many taken names the folder is not one to fill further.
constexpr int kMaxNumberedNames = 10000;

util::Error io_error(const std::filesystem::path& path, int error_number) {
    return util::Error(util::ErrorKind::io,
                       fmt::format("{}: {}", util::text::to_utf8_lossy(path.native()), std::strerror(error_number)));
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa{};
    struct stat sb{};
    auto at = [](const std::filesystem::path& p) { return p.empty() ? std::string(".") : p.native(); };
    if (::stat(at(a).c_str(), &sa) != 0 || ::stat(at(b).c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Every byte of `in` from its start into `out`; errno tells a failure and
// `failed_on_input` which side it was on.
bool copy_bytes(int in, int out, bool& failed_on_input) {
    failed_on_input = false;
    // In the kernel where it can (no trip through our memory), else by hand.
    while (true) {
        ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (moved == 0) return true;
        if (moved > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
        return false;
    }
    std::string buffer(1 << 20, '\0');
    while (true) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failed_on_input = true;
            return false;
        }
        if (got == 0) return true;
        for (ssize_t put = 0; put < got;) {
            ssize_t wrote = ::write(out, buffer.data() + put, static_cast<std::size_t>(got - put));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return false;
            put += wrote;
        }
    }
}

// Fills the opened destination and answers its version once written; on
// failure the destination is removed (it is ours: created by this call, or
// the job's own earlier copy).
util::Result<util::FileVersion> fill(const std::filesystem::path& proxy, const std::filesystem::path& destination,
                                     util::FileDescriptor& out) {
    auto remove_ours = [&](util::Error error) {
        (void)::unlink(destination.c_str());
        return util::fail(std::move(error));
    };
    util::FileDescriptor in(::open(proxy.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.is_open()) return remove_ours(io_error(proxy, errno));
    bool failed_on_input = false;
    if (!copy_bytes(in.get(), out.get(), failed_on_input)) {
        return remove_ours(io_error(failed_on_input ? proxy : destination, errno));
    }
    struct stat st{};
    if (::fstat(out.get(), &st) != 0) return remove_ours(io_error(destination, errno));
    if (!out.close()) return remove_ours(io_error(destination, errno));
    return util::file_version_of(st);
}

// The job's earlier copy opened for writing, while it is still the file the
// job wrote; not open otherwise.
util::FileDescriptor open_own_copy(const local_copy::Copy& own) {
    // Never through a link, and never opening (or waiting on) anything but
    // a plain file put in its place.
    struct stat before{};
    if (::lstat(own.path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return util::FileDescriptor(-1);
    util::FileDescriptor out(::open(own.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!out.is_open() || ::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !util::is_same_version(own.version, util::file_version_of(st))) {
        return util::FileDescriptor(-1);
    }
    return out;
}

}  // namespace

util::Result<Copy> copy_proxy(const std::filesystem::path& proxy, const std::filesystem::path& folder,
                              std::string_view name, const std::optional<Copy>& own) {
    // The job's own earlier copy is written again where it is, and only
    // while it is the file the job wrote.
    if (own && same_folder(own->path.parent_path(), folder)) {
        if (util::FileDescriptor out = open_own_copy(*own); out.is_open()) {
            if (::ftruncate(out.get(), 0) != 0) return std::unexpected(io_error(own->path, errno));
            auto filled = fill(proxy, own->path, out);
            if (!filled) return std::unexpected(filled.error());
            return Copy{own->path, *filled};
        }
    }
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const auto candidate = folder / util::text::numbered_file_name(name, n);
        // Exclusive: a name that is there, as a file, a folder or a link
        // (even a dangling one), is another's and is passed over.
        util::FileDescriptor out(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.is_open()) {
            if (errno == EEXIST) continue;
            return std::unexpected(io_error(candidate, errno));
        }
        auto filled = fill(proxy, candidate, out);
        if (!filled) return std::unexpected(filled.error());
        return Copy{candidate, *filled};
    }
    return util::fail(util::ErrorKind::io, "{}: no free name after {} tries",
                      util::text::to_utf8_lossy((folder / std::string(name)).native()), kMaxNumberedNames);
}

}  // namespace queue::local_copy
