// The download queue at its edges, end to end against the fake service with
// a real store and real files: one folder under several spellings, bodies
// that end without saying where the file ends, and rows stored before each
// job had a part file of its own.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "commands/download.h"
#include "download/claims.h"
#include "download/downloader.h"
#include "download/manager.h"
#include "download_fixture.h"
#include "util/text.h"

namespace {

using download::downloader::Downloader;
using download_test::DownloadFixture;
using download_test::names_in;
using download_test::read_file;
using download_test::write_file;
using records::DownloadJob;
using records::DownloadStatus;
using test_support::eventually;
using test_support::Fault;

class QueueEdgesTest : public DownloadFixture {
public:
    QueueEdgesTest() { fx.sign_in_directly(); }

    std::vector<DownloadJob> queue(const std::filesystem::path& into, std::vector<records::QueueDownloadItem> items) {
        auto jobs = commands::download::queue_downloads(state(), std::move(items), "p1", into.string(), "original");
        EXPECT_TRUE(jobs) << jobs.error().message;
        return jobs ? *jobs : std::vector<DownloadJob>{};
    }
    void insert(const DownloadJob& job) { ASSERT_TRUE(state().db->lock()->insert_download_job(job)); }
};

// Two items of one name queued into one folder under two spellings both
// keep their bytes: the second takes "clip (2).mov", written as the page
// spelled the folder.
TEST_F(QueueEdgesTest, OneFolderUnderAnotherSpellingKeepsBothFiles) {
    const std::string first = add_media("m1", "clip.mov", 200 * 1024);
    const std::string second = add_media("m2", "clip.mov", 180 * 1024);
    using Spelling = std::function<std::filesystem::path(const std::filesystem::path&)>;
    struct Case {
        const char* name;
        Spelling spell;
    } cases[] = {
        {"a trailing dot", [](const std::filesystem::path& f) { return f / "."; }},
        {"up and back down", [](const std::filesystem::path& f) { return f / ".." / f.filename(); }},
        {"a symbolic link", [this](const std::filesystem::path& f) {
             auto link = fx.app.dir / ("link-to-" + f.filename().string());
             std::filesystem::create_directory_symlink(f, link);
             return link;
         }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto into = folder / ("spelling" + std::to_string(++round));
        std::filesystem::create_directories(into);
        const auto spelled = c.spell(into);
        auto a = queue(into, {{"m1", "clip.mov"}});
        auto b = queue(spelled, {{"m2", "clip.mov"}});
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(a[0].destination_path, into / "clip.mov");
        EXPECT_EQ(b[0].destination_path, spelled / "clip (2).mov");
        start();
        ASSERT_TRUE(drive_until_all({a[0].id, b[0].id}, DownloadStatus::Completed));
        EXPECT_EQ(names_in(into), (std::set<std::string>{"clip.mov", "clip (2).mov"}));
        EXPECT_EQ(read_file(into / "clip.mov"), first);
        EXPECT_EQ(read_file(into / "clip (2).mov"), second);
    }
}

// A batch of one name takes each free name once, in order, skipping the
// names the queue already claims and the files already there, and a later
// batch of that name goes on after them: no name is given twice.
TEST_F(QueueEdgesTest, ABatchOfOneNameTakesEachFreeNameOnce) {
    write_file(folder / "clip (4).mov", "the user's own");
    write_file(folder / "clip_proxy (2).mov", "the user's own");
    std::vector<records::QueueDownloadItem> items(400, {"m1", "clip.mov"});
    std::set<std::string> names;
    for (int batch = 0; batch < 2; ++batch) {
        for (const auto& job : queue(folder, items)) {
            EXPECT_TRUE(names.insert(job.destination_path.filename()).second) << job.destination_path;
        }
    }
    ASSERT_EQ(names.size(), 800u);
    EXPECT_TRUE(names.contains("clip.mov"));
    EXPECT_FALSE(names.contains("clip (4).mov"));
    for (int n = 2; n <= 801; ++n) {
        EXPECT_EQ(names.contains("clip (" + std::to_string(n) + ").mov"), n != 4) << n;
    }

    // A proxy of that name: its own name first, then numbered on it.
    auto proxies = commands::download::queue_downloads(state(), {{"m1", "clip.mov"}, {"m1", "clip.mov"},
                                                                 {"m1", "clip.mov"}},
                                                       "p1", folder.string(), "proxy");
    ASSERT_TRUE(proxies && proxies->size() == 3u);
    EXPECT_EQ((*proxies)[0].destination_path, folder / "clip_proxy.mov");
    EXPECT_EQ((*proxies)[1].destination_path, folder / "clip_proxy (3).mov");
    EXPECT_EQ((*proxies)[2].destination_path, folder / "clip_proxy (4).mov");
}

// A queue stored before names were compared by folder may hold two rows
// with one destination under two spellings: they never write at once, and
// the one that finishes second finds the name taken and keeps both files.
TEST_F(QueueEdgesTest, RowsOfOneDestinationUnderTwoSpellingsWaitForEachOther) {
    const std::string bytes = add_media("m1", "clip.mov", 300 * 1024);
    auto plain = DownloadJob::make("m1", "p1", "clip.mov", folder / "clip.mov", "original");
    auto dotted = DownloadJob::make("m1", "p1", "clip.mov", folder / "." / "clip.mov", "original");
    dotted.created_at = plain.created_at + std::chrono::seconds(1);  // newest: starts first
    insert(plain);
    insert(dotted);
    fx.service.inject({.kind = Fault::Kind::HoldBody, .method = "GET", .path = "/files/m1/original",
                       .hold_after = 64 * 1024});
    start();
    ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }));
    start();  // asked again while the first is held: the other still waits
    EXPECT_TRUE(running(dotted.id));
    EXPECT_FALSE(running(plain.id));
    EXPECT_EQ(status_of(plain.id), DownloadStatus::Pending);
    fx.service.release_held();
    ASSERT_TRUE(drive_until_all({plain.id, dotted.id}, DownloadStatus::Completed));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"clip.mov", "clip (2).mov"}));
    EXPECT_EQ(read_file(folder / "clip.mov"), bytes);
    EXPECT_EQ(read_file(folder / "clip (2).mov"), bytes);
    EXPECT_EQ(stored(dotted.id).destination_path, folder / "." / "clip.mov");
    EXPECT_EQ(stored(plain.id).destination_path, folder / "clip (2).mov");
}

// A folder not there yet is named by its path with the links of the part
// that is there resolved, so its spellings meet too; once made, still.
TEST(DownloadClaims, AFolderNotThereYetMeetsItsOtherSpellings) {
    test_support::TempDir dir;
    const auto real = dir / "real";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, dir / "link");
    const auto job = DownloadJob::make("m", "p", "clip.mov", real / "later" / "clip.mov", "original");
    const std::filesystem::path same[] = {real / "later" / "." / "clip.mov", dir / "link" / "later" / "clip.mov",
                                          real / "gone" / ".." / "later" / "clip.mov",
                                          dir / "link" / "later" / download::claims::part_path_of(job).filename()};
    for (bool made : {false, true}) {
        SCOPED_TRACE(made ? "folder made" : "folder not there");
        if (made) std::filesystem::create_directories(real / "later");
        download::claims::Claims claims;
        claims.add(job);
        for (const auto& path : same) EXPECT_TRUE(claims.contains(path)) << path;
        EXPECT_FALSE(claims.contains(real / "later" / "other.mov"));
        EXPECT_FALSE(claims.contains(real / "clip.mov"));
        EXPECT_FALSE(claims.contains(real / "later" / "clip.mov.part")) << "a new row has no old part file";
    }
}

// A body that ends where the connection closes, with no length and no
// chunks to say where the file ends, is measured against the size the
// media listing gave when one was queued with the item.
TEST_F(QueueEdgesTest, ABodyThatSimplyEndsIsMeasuredAgainstTheListedSize) {
    const std::size_t size = 300 * 1024;
    const std::string bytes = add_media("m1", "clip.mov", size);
    const std::size_t half = size / 2;  // where the fake service cuts the unsized body
    const std::string cut_short = "Download stream error: the connection closed after " + std::to_string(half) +
                                  " of " + std::to_string(size) + " bytes";
    const std::string other_length = "Download refused: the server sent " + std::to_string(size) +
                                     " bytes where the media list gives " + std::to_string(size + 4096) + " bytes";
    struct Case {
        const char* name;
        std::optional<std::uint64_t> listed;
        bool cut = false;      // no length, the connection closed half-way
        bool chunked = false;  // no length, the body ends with its last chunk
        std::string error;     // empty: the job completes
        std::size_t kept = 0;  // the bytes its part file keeps when it fails
    } cases[] = {
        {"cut, size listed", size, true, false, cut_short, half},
        // Nothing tells the client that bytes are missing: the job completes
        // with what arrived, as it always has. This checks that no size
        // listed (or 0, "unknown") changes nothing.
        {"cut, no size listed", std::nullopt, true},
        {"cut, size listed as 0", 0, true},
        // A whole body with a length or in chunks says where it ends: one of
        // another length than the listing gives is not the listed file, and
        // none of its bytes are kept.
        {"whole with a length, listing out of date", size + 4096, false, false, other_length},
        {"whole in chunks, listing out of date", size + 4096, false, true, other_length},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto into = folder / ("body" + std::to_string(++round));
        std::filesystem::create_directories(into);
        fx.service.config().chunked_bodies = c.chunked;
        if (c.cut) fx.service.inject({.kind = Fault::Kind::ShortUnsized, .method = "GET", .path = "/files/m1/original"});
        auto jobs = queue(into, {{"m1", "clip.mov", c.listed}});
        ASSERT_EQ(jobs.size(), 1u);
        const auto& job = jobs[0];
        EXPECT_EQ(stored(job.id).listed_size, c.listed && *c.listed > 0 ? c.listed : std::nullopt);
        start();
        ASSERT_TRUE(drive_until_all({job.id}, c.error.empty() ? DownloadStatus::Completed : DownloadStatus::Failed));
        if (c.error.empty()) {
            EXPECT_EQ(read_file(job.destination_path), c.cut ? bytes.substr(0, half) : bytes);
            EXPECT_EQ(names_in(into), std::set<std::string>{"clip.mov"});
        } else {
            EXPECT_EQ(stored(job.id).error_message, c.error);
            EXPECT_FALSE(std::filesystem::exists(job.destination_path));
            EXPECT_EQ(read_file(download::manager::part_path_of(job)), bytes.substr(0, c.kept))
                << "the part file keeps only bytes of the listed file";
        }
        fx.service.clear_faults();
    }
    fx.service.config().chunked_bodies = false;
}

// A row stored before each job had its own part file, with its bytes in
// "clip.mov.part": it continues from there when that file plausibly holds
// its bytes (it stored progress, the file holds at least as much, it has no
// own part file, no other listed job claims the name) and sends its stored
// validator with the resume. Any other "clip.mov.part" (a browser writes
// names like that) is neither taken over nor deleted.
TEST_F(QueueEdgesTest, OlderRowsContinueFromTheirOldPartFile) {
    const std::string bytes = add_media("m1", "clip.mov", 1024 * 1024);
    const std::string other = add_media("m3", "clip.mov.part", 90 * 1024);
    const std::uint64_t held = 300 * 1024;      // in the old part file
    const std::uint64_t newer = 500 * 1024;     // in the job's own part file, where there is one
    const std::uint64_t hold_after = 64 * 1024;  // body bytes before a transfer is held
    const std::string foreign(4096, 'x');       // another program's partial file
    enum class Act { Resume, Start, Retry, Cancel, ClearPending };
    enum class Beside { Own, Foreign, Claimed };  // what clip.mov.part holds
    struct Case {
        const char* name;
        DownloadStatus status;
        Act act;
        std::optional<std::uint64_t> range;  // the offset the transfer asks from; none: the whole file
        std::set<std::string> left;          // the folder afterwards
        bool legacy = true;                  // stored before the per-job part files
        std::uint64_t stored = held;         // the row's stored progress
        Beside beside = Beside::Own;
        bool own_part = false;               // an own part file of `newer` bytes as well
        std::optional<std::string> validator;  // stored with the row
    } cases[] = {
        {"paused, resumed", DownloadStatus::Paused, Act::Resume, held, {"clip.mov"}},
        {"pending, started", DownloadStatus::Pending, Act::Start, held, {"clip.mov"}},
        // The resume names the version the row stored; the service has
        // another, so the whole file comes instead of a splice.
        {"paused with a stored validator", DownloadStatus::Paused, Act::Resume, held, {"clip.mov"}, true, held,
         Beside::Own, false, "\"an-older-version\""},
        {"an own part file too: the newer one goes on, the old one stays", DownloadStatus::Paused, Act::Resume,
         newer, {"clip.mov", "clip.mov.part"}, true, held, Beside::Own, true},
        {"failed with stored progress, retried", DownloadStatus::Failed, Act::Retry, std::nullopt, {"clip.mov"}},
        {"failed without stored progress, retried", DownloadStatus::Failed, Act::Retry, std::nullopt,
         {"clip.mov", "clip.mov.part"}, true, 0},
        {"paused, cancelled", DownloadStatus::Paused, Act::Cancel, std::nullopt, {}},
        {"pending, cleared", DownloadStatus::Pending, Act::ClearPending, std::nullopt, {}},
        {"the name claimed by a listed download", DownloadStatus::Paused, Act::Resume, std::nullopt,
         {"clip.mov", "clip.mov.part"}, true, held, Beside::Claimed},
        // Another program's partial file beside a row from before: the row
        // stored no progress, or more than that file holds.
        {"no stored progress beside another program's file", DownloadStatus::Pending, Act::Start, std::nullopt,
         {"clip.mov", "clip.mov.part"}, true, 0, Beside::Foreign},
        {"more stored than another program's file holds", DownloadStatus::Paused, Act::Resume, std::nullopt,
         {"clip.mov", "clip.mov.part"}, true, held, Beside::Foreign},
        {"cancelled beside another program's file", DownloadStatus::Paused, Act::Cancel, std::nullopt,
         {"clip.mov.part"}, true, held, Beside::Foreign},
        {"cleared beside another program's file", DownloadStatus::Pending, Act::ClearPending, std::nullopt,
         {"clip.mov.part"}, true, 0, Beside::Foreign},
        // A row of today never takes a file it did not write.
        {"a new row beside another program's clip.mov.part", DownloadStatus::Pending, Act::Start, std::nullopt,
         {"clip.mov", "clip.mov.part"}, false, held, Beside::Foreign},
        {"a new row cancelled beside it", DownloadStatus::Paused, Act::Cancel, std::nullopt, {"clip.mov.part"},
         false, held, Beside::Foreign},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto into = folder / ("older" + std::to_string(++round));
        std::filesystem::create_directories(into);
        auto job = DownloadJob::make("m1", "p1", "clip.mov", into / "clip.mov", "original");
        job.status = c.status;
        job.bytes_downloaded = c.stored;
        job.legacy_part_file = c.legacy;
        job.validator = c.validator;
        if (c.status == DownloadStatus::Failed) job.error_message = "Download stream error: reset";
        insert(job);
        const auto old_part = download::claims::legacy_part_path_of(job);
        const auto own_part = download::claims::part_path_of(job);
        const std::string beside =
            c.beside == Beside::Claimed ? other : c.beside == Beside::Foreign ? foreign : bytes.substr(0, held);
        write_file(old_part, beside);
        if (c.own_part) write_file(own_part, bytes.substr(0, newer));
        if (c.beside == Beside::Claimed) {
            auto finished = DownloadJob::make("m3", "p1", "clip.mov.part", old_part, "original");
            finished.status = DownloadStatus::Completed;
            insert(finished);
        }
        fx.service.clear_requests();
        fx.service.inject({.kind = Fault::Kind::HoldBody, .method = "GET", .path = "/files/m1/original",
                           .hold_after = hold_after});

        const bool transfers = c.act == Act::Resume || c.act == Act::Start || c.act == Act::Retry;
        switch (c.act) {
            case Act::Resume: ASSERT_TRUE(commands::download::resume_download(state(), job.id)); break;
            case Act::Start: start(); break;
            case Act::Retry: ASSERT_TRUE(commands::download::retry_download(state(), job.id)); break;
            case Act::Cancel: ASSERT_TRUE(commands::download::cancel_download(state(), job.id)); break;
            case Act::ClearPending: ASSERT_TRUE(commands::download::clear_pending_downloads(state())); break;
        }
        if (transfers) {
            // Held in flight: the bytes are in the job's own part file, the
            // old one gone only when it was taken over, the stored count kept
            // while the part file is continued.
            const bool continued = c.range && !c.validator;
            ASSERT_TRUE(eventually([&] {
                return fx.service.held() == 1 &&
                       Downloader::part_file_length(own_part) == (continued ? *c.range : 0) + hold_after;
            }));
            EXPECT_EQ(std::filesystem::exists(old_part), c.left.contains("clip.mov.part"));
            auto now = stored(job.id);
            EXPECT_EQ(now.bytes_downloaded, continued ? c.stored : 0u);
            EXPECT_FALSE(now.legacy_part_file);
            fx.service.release_held();
            ASSERT_TRUE(drive_until_all({job.id}, DownloadStatus::Completed));
            EXPECT_EQ(read_file(job.destination_path), bytes);
            auto files = fx.service.requests_to("GET", "/files/m1/original");
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].header("Range"),
                      c.range ? std::optional("bytes=" + std::to_string(*c.range) + "-") : std::nullopt);
            EXPECT_EQ(files[0].header("If-Range"), c.range ? c.validator : std::nullopt);
        } else {
            EXPECT_FALSE(status_of(job.id));
            fx.service.clear_faults();
        }
        EXPECT_EQ(names_in(into), c.left);
        if (c.left.contains("clip.mov.part")) {
            EXPECT_EQ(read_file(old_part), beside) << "never taken or removed";
        }
    }
}

// A file already in the download folder keeps its bytes, whoever wrote it:
// the download lands as "clip (2).mov". A name taken when the item is
// queued is seen then; one taken while the transfer runs is seen at the
// rename, and the stored job, its last "download:status" and the page's
// log say where the file went.
TEST_F(QueueEdgesTest, AFileAlreadyInTheFolderKeepsItsBytes) {
    const std::string bytes = add_media("m1", "clip.mov", 300 * 1024);
    const std::string earlier = add_media("m2", "clip.mov", 120 * 1024);
    enum class Kind { UsersOwn, ClearedRow, AppearsWhileRunning, AppearsWithTheNextNameTaken };
    struct Case {
        const char* name;
        Kind kind;
    } cases[] = {
        {"the user's own file", Kind::UsersOwn},
        {"an earlier download whose row was cleared", Kind::ClearedRow},
        {"a file appearing between queueing and the rename", Kind::AppearsWhileRunning},
        {"... while another job claims the next name", Kind::AppearsWithTheNextNameTaken},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto into = folder / ("taken" + std::to_string(++round));
        std::filesystem::create_directories(into);
        const std::string mine = "the user's own clip.mov";
        std::string theirs = mine;
        std::set<std::string> left{"clip.mov", "clip (2).mov"};
        auto lands = into / "clip (2).mov";
        const bool at_rename = c.kind == Kind::AppearsWhileRunning || c.kind == Kind::AppearsWithTheNextNameTaken;
        if (c.kind == Kind::UsersOwn) write_file(into / "clip.mov", mine);
        if (c.kind == Kind::ClearedRow) {
            auto first = queue(into, {{"m2", "clip.mov"}});
            ASSERT_EQ(first.size(), 1u);
            start();
            ASSERT_TRUE(drive_until_all({first[0].id}, DownloadStatus::Completed));
            ASSERT_TRUE(commands::download::clear_completed_downloads(state()));
            theirs = earlier;
        }
        if (at_rename) {
            fx.service.inject({.kind = Fault::Kind::HoldBody, .method = "GET", .path = "/files/m1/original",
                               .hold_after = 64 * 1024});
        }
        auto jobs = queue(into, {{"m1", "clip.mov"}});
        ASSERT_EQ(jobs.size(), 1u);
        const auto& job = jobs[0];
        EXPECT_EQ(job.destination_path, at_rename ? into / "clip.mov" : lands);
        if (c.kind == Kind::AppearsWithTheNextNameTaken) {
            // A waiting job of another folder spelling claims "clip (2).mov".
            auto waiting = DownloadJob::make("m2", "p1", "clip.mov", into / "." / "clip (2).mov", "original");
            waiting.status = DownloadStatus::Paused;
            insert(waiting);
            lands = into / "clip (3).mov";
            left = {"clip.mov", "clip (3).mov"};
        }
        events().clear();
        start();
        if (at_rename) {
            ASSERT_TRUE(eventually([&] { return fx.service.held() == 1; }));
            write_file(into / "clip.mov", mine);
            fx.service.release_held();
        }
        ASSERT_TRUE(drive_until_all({job.id}, DownloadStatus::Completed));
        EXPECT_EQ(names_in(into), left);
        EXPECT_EQ(read_file(into / "clip.mov"), theirs) << "never replaced";
        EXPECT_EQ(read_file(lands), bytes);
        EXPECT_EQ(stored(job.id).destination_path, lands);

        std::optional<nlohmann::ordered_json> last_status;
        for (const auto& e : events_of(job.id)) {
            if (e.name == "download:status") last_status = e.payload;
        }
        ASSERT_TRUE(last_status);
        EXPECT_EQ((*last_status)["status"], "completed");
        if (at_rename) {
            EXPECT_EQ((*last_status)["destination_path"], lands.string());
            bool told = false;
            for (const auto& e : events().events_named("backend:log")) {
                told = told || e.payload["message"] == "Saved as " + lands.filename().string() + ": clip.mov was taken";
            }
            EXPECT_TRUE(told) << "the page's log says where the file went";
        } else {
            EXPECT_FALSE(last_status->contains("destination_path"));
        }
        fx.service.clear_faults();
    }
}

// A name longer than the 255 bytes a file name may have is shortened, its
// extension kept, when the item is queued: the transfer never moves a whole
// file only to fail at the rename. A row stored before names were fitted
// is saved under the shortened name as well.
TEST_F(QueueEdgesTest, ANameTooLongForAFileIsShortenedBeforeAnyByteMoves) {
    std::string wide;
    for (int i = 0; i < 148; ++i) wide += "\xC3\xA9";  // 296 bytes of two-byte characters
    struct Case {
        const char* name;
        std::string filename;  // 300 bytes
        bool stored_before = false;
    } cases[] = {
        {"300 ASCII bytes", std::string(296, 'a') + ".mov"},
        {"300 bytes of two-byte characters", wide + ".mov"},
        {"a row stored with the whole name", std::string(296, 'b') + ".mov", true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.filename.size(), 300u);
        const auto into = folder / ("long" + std::to_string(++round));
        std::filesystem::create_directories(into);
        const std::string id = "long" + std::to_string(round);
        const std::string bytes = add_media(id, c.filename, 150 * 1024);
        fx.service.clear_requests();
        std::vector<std::string> ids;
        if (c.stored_before) {
            auto job = DownloadJob::make(id, "p1", c.filename, into / c.filename, "original");
            insert(job);
            ids.push_back(job.id);
        } else {
            // Twice: the second takes the next name, shortened the same way.
            for (const auto& job : queue(into, {{id, c.filename}, {id, c.filename}})) {
                const std::string name = job.destination_path.filename().string();
                EXPECT_LE(name.size(), 255u) << name;
                EXPECT_TRUE(name.ends_with(".mov")) << name;
                EXPECT_TRUE(util::text::is_valid_utf8(name)) << name;
                ids.push_back(job.id);
            }
            ASSERT_EQ(ids.size(), 2u);
        }
        start();
        ASSERT_TRUE(drive_until_all(ids, DownloadStatus::Completed));
        EXPECT_EQ(fx.service.requests_to("GET", "/files/" + id + "/original").size(), ids.size())
            << "each file moved once";
        std::set<std::string> expected;
        for (const auto& job_id : ids) {
            const auto job = stored(job_id);
            const std::string name = job.destination_path.filename().string();
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_TRUE(name.ends_with(".mov")) << name;
            EXPECT_EQ(read_file(job.destination_path), bytes);
            expected.insert(name);
        }
        EXPECT_EQ(names_in(into), expected);
    }
}

}  // namespace
