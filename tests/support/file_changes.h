#pragma once
// Ways a file changes under the agent, among them those its size and
// modification time alone do not tell: a file of the same size renamed over
// it with the old time kept (as rsync -t and cp -p leave it), a rewrite in
// place with the time set back, a change of its metadata alone.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace test_support {

// Dated an hour back: a rewrite is then another version for certain, also
// within one tick of the file system's clock.
inline void date_back(const std::filesystem::path& path) {
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

enum class FileChange {
    rewritten,                // new bytes, a new modification time
    renamed_over_time_kept,   // another file renamed over it, dated as it was
    rewritten_time_set_back,  // new bytes in place, dated as it was
    mode_changed,             // its bytes and times as they were
};

inline const char* name_of(FileChange how) {
    switch (how) {
        case FileChange::rewritten: return "rewritten";
        case FileChange::renamed_over_time_kept: return "renamed over, its time kept";
        case FileChange::rewritten_time_set_back: return "rewritten in place, its time set back";
        case FileChange::mode_changed: return "its mode changed only";
    }
    return "?";
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::int64_t changed_time_ns(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec;
}

// Changes the file at `path` the way given, to `bytes` (not used for
// mode_changed). Returns once its status-change time differs from the one
// it had: that clock ticks coarsely, so a change within the tick of the
// last one has its metadata touched again until it moves on.
inline void change_file(const std::filesystem::path& path, FileChange how, const std::string& bytes) {
    const std::int64_t was = changed_time_ns(path);
    struct stat before{};
    if (::stat(path.c_str(), &before) != 0) throw std::runtime_error("no file to change: " + path.string());
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    switch (how) {
        case FileChange::rewritten:
            write_bytes(path, bytes);
            break;
        case FileChange::renamed_over_time_kept: {
            auto other = path;
            other += ".new";
            write_bytes(other, bytes);
            ::chmod(other.c_str(), before.st_mode & 07777);
            ::utimensat(AT_FDCWD, other.c_str(), times, 0);
            std::filesystem::rename(other, path);
            break;
        }
        case FileChange::rewritten_time_set_back:
            write_bytes(path, bytes);
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
            break;
        case FileChange::mode_changed:
            ::chmod(path.c_str(), (before.st_mode & 07777) ^ S_IRGRP);
            break;
    }
    for (int tries = 0; changed_time_ns(path) == was && tries < 10'000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        struct stat now{};
        if (::stat(path.c_str(), &now) == 0) ::chmod(path.c_str(), now.st_mode & 07777);
    }
}

}  // namespace test_support
