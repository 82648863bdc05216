/*
 * Creates the folder at construction and removes it at destruction; the object cannot be copied,
 * so exactly one owner deletes it.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with the object.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantaclip-test-XXXXXX").string();
        // mkdtemp fills in the six X's and creates the folder in one step; on failure the process
        // aborts instead of throwing.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Restores the owner's bits on the folder itself first, so removal still works after a
        // test took away its write or search permission; errors go to ec, so the destructor never
        // throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
