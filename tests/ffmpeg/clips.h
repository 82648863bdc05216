#pragma once
// Tiny media files made by the real ffmpeg for the tests, stub programs that
// force a failure, and an application handle whose executable folder (where
// ffmpeg and mediainfo are looked up) points wherever a test wants.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process/child.h"
#include "recording_app_handle.h"
#include "util/paths.h"

namespace clips {

// The folder of the test binary, where the build links ffmpeg and mediainfo.
inline std::filesystem::path tools_dir() { return util::paths::executable_dir().value(); }

// Runs the real ffmpeg with the given arguments after "-hide_banner -y".
inline void make_media(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-hide_banner", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    auto output = process::run(tools_dir() / "ffmpeg", all);
    ASSERT_TRUE(output && output->status.success())
        << (output ? output->stderr_bytes : output.error().message);
}

// One second of 320x240 test picture at 25 fps with a 440 Hz tone.
inline void make_clip(const std::filesystem::path& path, const std::string& seconds = "1") {
    make_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000", "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path.string()});
}

inline void write_script(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline void link_tool(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_symlink(std::filesystem::canonical(tools_dir() / name), folder / name);
}

class Handle : public test_support::RecordingAppHandle {
public:
    explicit Handle(std::optional<std::filesystem::path> executable_dir) : executable_dir_(std::move(executable_dir)) {}
    std::optional<std::filesystem::path> executable_dir() const override { return executable_dir_; }

private:
    std::optional<std::filesystem::path> executable_dir_;
};

// Sets PATH for one scope (to keep the system's ffmpeg out of reach).
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        if (saved_) {
            setenv("PATH", saved_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace clips
