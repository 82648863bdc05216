/*
 * Decides which file names the download queue's jobs hold, so a new destination never lands on a
 * name another job or a file on disk has. It also moves rows stored before per-job part files over
 * to their own part file. Claims collects keys from a Resolver, which turns each path into its
 * folder's identity plus the file name and caches one identity per folder path.
 * unclaimed_destination checks candidates against those keys and the disk, and remembers per name
 * where numbering stopped. legacy_part_file_of gates the old shared part file, and both
 * take_over_legacy_part_file and delete_part_files go through it.
 */
#include "download/claims.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "download/downloader.h"
#include "util/log.h"
#include "util/no_replace.h"
#include "util/text.h"

namespace download::claims {
namespace {

using records::DownloadJob;

auto logger() { return util::log::get("vantaclip_proxy_client_lib::download::manager"); }

// The folder's path resolved as far as it exists (links followed, "." and
// ".." taken out), then the device and inode of the folder there (so a bind
// mount meets too); a folder not there yet is named by that path, without a
// trailing separator. Resolving first gives one answer for "a/gone/../b",
// which the system cannot open until "gone" is made, and "a/b".
std::string folder_identity(const std::filesystem::path& folder) {
    // An empty folder, as for a bare file name, stands for the working folder.
    const std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(at, ec);
    // When resolving fails, the absolute, lexically normalized path is used instead, with no link
    // resolved.
    if (ec) resolved = std::filesystem::absolute(at, ec).lexically_normal();
    std::string text = resolved.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    struct stat st{};
    // A folder that exists gets an "i:" key and one that does not gets a "p:" key, so keys of the
    // two kinds never equal each other.
    if (::stat(text.c_str(), &st) == 0) return fmt::format("i:{}:{}", st.st_dev, st.st_ino);
    return "p:" + text;
}

bool is_there(const std::filesystem::path& path) {
    std::error_code ec;
    // Uses symlink_status, so a dangling link counts as there and a name held by any link is
    // taken.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool is_plain_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A link, even to a regular file, is not a plain file here.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::filesystem::path part_path_of(const DownloadJob& job) { return records::own_part_path(job); }

std::filesystem::path legacy_part_path_of(const DownloadJob& job) {
    return downloader::Downloader::get_part_path(job.destination_path);
}

std::string Resolver::key(const std::filesystem::path& path) {
    auto folder = path.parent_path();
    // A folder path is resolved only on its first use; later keys in the same folder reuse the
    // cached identity.
    auto [it, fresh] = folders_.try_emplace(folder);
    if (fresh) it->second = folder_identity(folder);
    return it->second + "/" + path.filename().native();
}

Claims::Claims(const std::vector<DownloadJob>& listed, const std::string& skip_id) {
    for (const auto& job : listed) {
        // An empty skip_id skips no job.
        if (skip_id.empty() || job.id != skip_id) add(job);
    }
}

void Claims::add(const DownloadJob& job) {
    keys_.insert(resolver_.key(job.destination_path));
    keys_.insert(resolver_.key(part_path_of(job)));
    // The old shared part file is claimed only while the row still has legacy_part_file set.
    if (job.legacy_part_file) keys_.insert(resolver_.key(legacy_part_path_of(job)));
}

bool Claims::contains(const std::filesystem::path& path) { return keys_.contains(resolver_.key(path)); }

bool Claims::taken(const std::filesystem::path& path) { return contains(path) || is_there(path); }

std::filesystem::path unclaimed_destination(const std::filesystem::path& wanted, bool proxy, Claims& claims) {
    // Free means neither claimed nor on disk. The name chosen here is not added to the claims.
    auto free = [&claims](const std::filesystem::path& path) { return !claims.taken(path); };
    if (free(wanted)) return wanted;
    const auto folder = wanted.parent_path();
    std::string name = wanted.filename().string();
    if (proxy) {
        name = util::text::tagged_file_name(name, "_proxy");
        if (free(folder / name)) return folder / name;
    }
    // Numbering is keyed on the name being numbered (the proxy name for a proxy) and starts at 2.
    // Example: with "clip.mov" and "clip (2).mov" taken, it tries 2, returns "clip (3).mov" if
    // free, and stores 4 as the next start.
    auto& next = claims.next_number_.try_emplace(claims.resolver_.key(folder / name), 2).first->second;
    for (int n = next;; ++n) {
        auto candidate = folder / util::text::numbered_file_name(name, n);
        if (free(candidate)) {
            next = n + 1;
            return candidate;
        }
    }
}

std::optional<std::filesystem::path> legacy_part_file_of(const DownloadJob& job,
                                                         const std::vector<DownloadJob>& listed) {
    // A row without stored progress has nothing to continue, so its old file is never used.
    if (!job.legacy_part_file || job.bytes_downloaded == 0) return std::nullopt;
    const auto legacy = legacy_part_path_of(job);
    if (!is_plain_file(legacy) || downloader::Downloader::part_file_length(legacy) < job.bytes_downloaded) {
        return std::nullopt;
    }
    if (is_there(part_path_of(job))) return std::nullopt;
    // The claims of every listed job but this one: another row that still names the old file keeps
    // it.
    if (Claims(listed, job.id).contains(legacy)) {
        logger()->info("Download {} leaves {}: another download claims that name", job.id, legacy.filename().string());
        return std::nullopt;
    }
    return legacy;
}

bool take_over_legacy_part_file(DownloadJob& job, const std::vector<DownloadJob>& listed) {
    if (!job.legacy_part_file) return false;
    auto legacy = legacy_part_file_of(job, listed);
    // The flag is cleared before the outcome is known, so true is answered even when nothing is
    // moved.
    job.legacy_part_file = false;
    if (!legacy) return true;
    const auto own = part_path_of(job);
    auto moved = util::no_replace::move_file(*legacy, own);
    // A false answer means the target name was there; in either failure the old file stays where
    // it is.
    if (!moved || !*moved) {
        logger()->error("Failed to take over the part file of download {}: {}", job.id,
                        moved ? std::string("its own part file appeared") : moved.error().message);
        return true;
    }
    // Only the bytes the row stored as its own are continued.
    std::error_code ec;
    // Bytes past the stored count go, so the file's length matches the offset the resume starts
    // from; a failed cut is only logged.
    std::filesystem::resize_file(own, job.bytes_downloaded, ec);
    if (ec) logger()->error("Failed to cut the part file of download {}: {}", job.id, ec.message());
    logger()->info("Download {} continues from its earlier part file ({} bytes)", job.id,
                   downloader::Downloader::part_file_length(own));
    return true;
}

void delete_part_files(const DownloadJob& job, const std::vector<DownloadJob>& others) {
    // Found before the own part file goes: its presence rules the old one out.
    auto legacy = legacy_part_file_of(job, others);
    (void)downloader::Downloader::delete_part_file(part_path_of(job));
    if (legacy) (void)downloader::Downloader::delete_part_file(*legacy);
}

}  // namespace download::claims
