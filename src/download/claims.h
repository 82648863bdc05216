#pragma once
// The files the jobs of the download queue write (destinations and part
// files), compared by the file they name on disk: "/x/out", "/x/out/.",
// "/x/y/../out" and a symbolic link to /x/out are one folder, so a name
// taken under one spelling is taken under all of them.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "records/download_job.h"

namespace download::claims {

// The job's own part file beside its destination, tagged with the start of
// its id, so it is never another job's part file or destination.
std::filesystem::path part_path_of(const records::DownloadJob& job);
// The part file every job had before each had its own: "clip.mov.part".
std::filesystem::path legacy_part_path_of(const records::DownloadJob& job);

// Names the file a path stands for: the identity of its folder (device and
// inode; for a folder not there yet, its path with every link of the part
// that is there resolved) and its file name. Each folder is resolved once.
class Resolver {
public:
    std::string key(const std::filesystem::path& path);

private:
    std::map<std::filesystem::path, std::string> folders_;
};

// Every file that listed jobs write: their destinations, their own part
// files and, for a row stored before the per-job part files, its old one.
class Claims {
public:
    Claims() = default;
    // The claims of every listed job but the one with skip_id.
    explicit Claims(const std::vector<records::DownloadJob>& listed, const std::string& skip_id = {});

    void add(const records::DownloadJob& job);
    bool contains(const std::filesystem::path& path);

private:
    Resolver resolver_;
    std::set<std::string> keys_;
};

// The first of the wanted name, (a proxy only) "{stem}_proxy{ext}", then
// "{stem} (2){ext}", "{stem} (3){ext}", ... (counted on the proxy name for a
// proxy) that no claim holds.
std::filesystem::path unclaimed_destination(const std::filesystem::path& wanted, bool proxy, Claims& claims);

// A row stored before each job had its own part file continues from its old
// one: moved to the job's own part file when it is there, no other listed
// job claims that name, and the job has no own part file yet (one that is
// there is newer and the old one is removed). Whatever is found, the row's
// own part file rules from now on: legacy_part_file is cleared and the file
// version is forgotten when the old bytes are taken over. Returns whether
// the job changed (it is then to be stored).
bool take_over_legacy_part_file(records::DownloadJob& job, const std::vector<records::DownloadJob>& listed);

// Removes the job's part files: its own and, for a row stored before the
// per-job part files, its old one unless one of `others` claims that name.
void delete_part_files(const records::DownloadJob& job, const std::vector<records::DownloadJob>& others);

}  // namespace download::claims
