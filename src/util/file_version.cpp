#include "util/file_version.h"

#include <cerrno>
#include <system_error>

namespace util {

FileVersion file_version_of(const struct stat& st) {
    return FileVersion{static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

util::Result<FileVersion> file_version(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        return util::fail(util::Error(util::ErrorKind::io, std::error_code(errno, std::generic_category()).message()));
    }
    if (S_ISDIR(st.st_mode)) {
        return util::fail(util::Error(util::ErrorKind::io, std::make_error_code(std::errc::is_a_directory).message()));
    }
    if (!S_ISREG(st.st_mode)) {
        return util::fail(util::Error(util::ErrorKind::io, std::make_error_code(std::errc::not_supported).message()));
    }
    return file_version_of(st);
}

}  // namespace util
