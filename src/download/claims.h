#pragma once
// The files the jobs of the download queue write (destinations and part
// files), compared by the file they name on disk: "/x/out", "/x/out/.",
// "/x/y/../out" and a symbolic link to /x/out are one folder, so a name
// taken under one spelling is taken under all of them.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/download_job.h"

namespace download::claims {

// The job's own part file (records::own_part_path).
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
    // Claimed, or a file of that name is on disk (whoever wrote it).
    bool taken(const std::filesystem::path& path);

private:
    friend std::filesystem::path unclaimed_destination(const std::filesystem::path&, bool, Claims&);

    Resolver resolver_;
    std::set<std::string> keys_;
    // Per name numbered on ("clip.mov" in its folder): the number the next
    // search starts at. Every lower one was found taken, and claims only
    // grow, so a batch of one name tries each number once.
    std::map<std::string, int> next_number_;
};

// The first of the wanted name, (a proxy only) "{stem}_proxy{ext}", then
// "{stem} (2){ext}", "{stem} (3){ext}", ... (counted on the proxy name for a
// proxy) that no claim holds and no file on disk has, whoever wrote it. The
// numbered search goes on where the last one on these claims ended.
std::filesystem::path unclaimed_destination(const std::filesystem::path& wanted, bool proxy, Claims& claims);

// The old part file ("clip.mov.part") of a row stored before each job had
// its own, when it plausibly holds this row's bytes: the row stored
// progress, the file (a plain file, not a link) holds at least that many
// bytes, the row has no own part file (one that is there means the row
// already wrote its own and the old name is not its), and no other listed
// job claims that name. None otherwise: a browser writes names like that.
std::optional<std::filesystem::path> legacy_part_file_of(const records::DownloadJob& job,
                                                         const std::vector<records::DownloadJob>& listed);

// A row stored before each job had its own part file continues from its old
// one when legacy_part_file_of finds it: moved to the job's own part file
// and cut to the row's stored count (the resume carries the row's stored
// validator, when it has one). Whatever is found, the row's own part file
// rules from now on: legacy_part_file is cleared. An old file not taken
// over is left where it is. Returns whether the job changed (it is then to
// be stored).
bool take_over_legacy_part_file(records::DownloadJob& job, const std::vector<records::DownloadJob>& listed);

// Removes the job's part files: its own and, for a row stored before the
// per-job part files, its old one when legacy_part_file_of finds it among
// `others`.
void delete_part_files(const records::DownloadJob& job, const std::vector<records::DownloadJob>& others);

}  // namespace download::claims
