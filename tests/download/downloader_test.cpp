/*
 * Tests `Downloader` against the fake HTTP service. The cases cover fresh transfers into a part
 * file that is renamed on completion, pauses raised from the progress callback, and resumes that
 * send Range and If-Range. They also check answers that do not continue the part file and must
 * restart from byte 0, refused statuses, transport failures and stalls, symbolic links,
 * destinations that are already taken, and 416 answers that let a whole part file be finished.
 * `Progress` records every progress call and can raise the shared pause signal. `DownloaderTest`
 * starts a service that serves media "m1" in 64 KiB pieces and builds `Target`s that point at a
 * destination and its part file in a temporary folder.
 */
#include "download/downloader.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "download_fixture.h"

namespace {

using download::downloader::Downloader;
using download::downloader::DownloadResult;
using download::downloader::make_pause_signal;
using download::downloader::PauseSignal;
using download_test::read_file;
using download_test::write_file;
using test_support::FakeService;

// Each callback call appends (bytes held, total). The pause is raised from inside the callback, so
// the transfer stops only after the chunk that crossed `pause_at`, and the paused byte count is at
// least `pause_at`.
struct Progress {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // Raises the pause signal once this many bytes are held (0: never).
    std::uint64_t pause_at = 0;
    // The signal the downloader polls; storing true before or during a transfer makes it return a
    // Paused result.
    PauseSignal pause = make_pause_signal();

    download::downloader::ProgressCallback callback() {
        return [this](std::uint64_t bytes, std::uint64_t total) {
            calls.emplace_back(bytes, total);
            if (pause_at > 0 && bytes >= pause_at) pause->store(true);
        };
    }
};

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the service starts, so the 1 MiB file arrives as many pieces and a pause can
        // land partway through.
        service.config().download_piece = 64 * 1024;
        ASSERT_TRUE(service.start());
        service.add_media({.id = "m1", .project_id = "p1", .filename = "clip.mov", .content = content});
    }
    void TearDown() override { service.stop(); }

    std::string url() { return service.signed_file_url("m1"); }
    std::vector<test_support::RecordedRequest> file_requests() { return service.requests_to("GET", "/files/m1/original"); }

    FakeService service;
    test_support::TempDir dir;
    // 1048576 + 123 = 1048699 bytes: sixteen full 64 KiB pieces and a short last one of 123 bytes.
    std::string content = test_support::pattern_bytes(1024 * 1024 + 123);
    std::filesystem::path destination = dir / "out" / "clip.mov";
    // The name `get_part_path` gives for this destination with no tag: ".part" appended beside it.
    std::filesystem::path part = dir / "out" / "clip.mov.part";

    // The file continued from `resume` bytes, of `total` bytes when known.
    download::downloader::Target target(std::uint64_t resume, std::uint64_t total, std::string validator = {}) {
        // `next_free_name` stays unset unless a test assigns it, so by default a taken destination
        // cannot be worked around.
        return {.destination = destination, .part_path = part, .resume_from = resume, .total_size = total,
                .validator = std::move(validator)};
    }
};

// A tag goes between the name and ".part". A folder path, "..", or a name that is not valid UTF-8
// falls back to "download". Long names are cut so that the whole name fits in 255 bytes.
TEST(DownloaderParts, PartFileSitsBesideTheDestinationWithinTheNameLimit) {
    // 251 bytes: a legal name that ".part" alone would push past 255.
    const std::string long_name = std::string(247, 'a') + ".mov";
    // 125 two-byte characters and ".mov": 254 bytes; a cut never splits one.
    std::string wide_name;
    // 125 × 2 + 4 = 254 bytes. With ".1a2b3c4d.part" (14 bytes) at most 241 bytes remain, but 241
    // would split a two-byte character, so the expected cut is 240.
    for (int i = 0; i < 125; ++i) wide_name += "\xC3\xA9";
    wide_name += ".mov";
    struct Case {
        std::filesystem::path destination;
        std::string tag;
        std::filesystem::path part;
    } cases[] = {
        {"/data/clip.mov", "", "/data/clip.mov.part"},
        {"/data/clip.mov", "1a2b3c4d", "/data/clip.mov.1a2b3c4d.part"},
        {"/data/archive.tar.gz", "", "/data/archive.tar.gz.part"},
        {"/data/folder/", "", "/data/folder/download.part"},
        {"/data/..", "9f", "/data/download.9f.part"},
        {std::string("/data/bad\xff.mov"), "", "/data/download.part"},
        {"/data/" + long_name, "", "/data/" + long_name.substr(0, 250) + ".part"},
        {"/data/" + long_name, "1a2b3c4d", "/data/" + long_name.substr(0, 241) + ".1a2b3c4d.part"},
        {"/data/" + wide_name, "1a2b3c4d", "/data/" + wide_name.substr(0, 240) + ".1a2b3c4d.part"},
    };
    for (const auto& c : cases) {
        auto part = Downloader::get_part_path(c.destination, c.tag);
        EXPECT_EQ(part, c.part) << c.destination;
        // Whatever the case, the part file's name never exceeds the 255-byte file name limit.
        EXPECT_LE(part.filename().native().size(), 255u);
    }
}

TEST_F(DownloaderTest, FreshDownloadWritesThePartFileThenRenamesIt) {
    std::filesystem::create_directories(destination.parent_path());
    // Stale bytes in the part file: a transfer from offset 0 must overwrite them, not keep or
    // append to them.
    write_file(part, "left over from an earlier attempt, longer than nothing");

    Progress progress;
    // Resume offset 0 and total 0 stand for a fresh download of unknown size.
    auto result = Downloader().download(url(), target(0, 0), progress.callback(), progress.pause);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->completed());
    EXPECT_EQ(result->total_bytes, content.size());
    EXPECT_EQ(result->destination, destination);
    EXPECT_EQ(read_file(destination), content);
    EXPECT_FALSE(std::filesystem::exists(part));

    ASSERT_FALSE(progress.calls.empty());
    // The byte counts passed to the callback rise strictly from one call to the next.
    for (std::size_t i = 1; i < progress.calls.size(); ++i) EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first);
    EXPECT_EQ(progress.calls.back().first, content.size());
    EXPECT_EQ(progress.calls.back().second, content.size());
    ASSERT_EQ(file_requests().size(), 1u);
    // A transfer from offset 0 sends no Range header.
    EXPECT_FALSE(file_requests()[0].header("Range"));
}

TEST_F(DownloaderTest, PausedTransferResumesWithARangeFromThePartFileLength) {
    Progress first;
    // 300 KiB = 307200 bytes, well inside the 1048699-byte file.
    first.pause_at = 300 * 1024;
    auto paused = Downloader().download(url(), target(0, 0), first.callback(), first.pause);
    ASSERT_TRUE(paused) << paused.error().message;
    ASSERT_EQ(paused->kind, DownloadResult::Kind::Paused);
    EXPECT_GE(paused->bytes, first.pause_at);
    EXPECT_LT(paused->bytes, content.size());
    EXPECT_EQ(paused->total_bytes, content.size());
    // On pause, the part file holds exactly the bytes reported, and they are the file's first
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(part), paused->bytes);
    EXPECT_EQ(read_file(part), content.substr(0, paused->bytes));
    EXPECT_FALSE(std::filesystem::exists(destination));

    Progress second;
    // The second call resumes from the part file's length and still does not know the total.
    auto done = Downloader().download(url(), target(paused->bytes, 0), second.callback(), second.pause);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_TRUE(done->completed());
    EXPECT_EQ(read_file(destination), content);
    auto requests = file_requests();
    ASSERT_EQ(requests.size(), 2u);
    // The resume asks for an open-ended range that starts at the held byte count.
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(paused->bytes) + "-");
    ASSERT_FALSE(second.calls.empty());
    // The first call of the resumed transfer already counts the held bytes plus new ones, and it
    // knows the total from the answer.
    EXPECT_GT(second.calls.front().first, paused->bytes);
    EXPECT_EQ(second.calls.front().second, content.size());
}

TEST_F(DownloaderTest, AnswersThatDoNotContinueThePartFileRestartFromTheFirstByte) {
    // A server that ignores ranges (200 with the whole file), and 206 answers
    // for another offset or another file size: the file ends byte-identical,
    // never with a whole body appended at the offset.
    struct Case {
        const char* name;
        bool ignore_range;
        // The Content-Range of an injected 206 for the resume offset; none:
        // the fake service answers itself; "-": a 206 without one.
        std::function<std::string(std::uint64_t)> content_range;
        // Passed as the target's total size. The third case knows the real size while the injected
        // 206 claims 2000000 bytes, so the two disagree.
        std::uint64_t known_total;
    } cases[] = {
        {"server ignores Range", true, nullptr, 0},
        {"206 from another offset", false,
         [&](std::uint64_t) { return "bytes 0-" + std::to_string(content.size() - 1) + "/" + std::to_string(content.size()); }, 0},
        {"206 of a file of another size", false,
         [](std::uint64_t offset) { return "bytes " + std::to_string(offset) + "-1999999/2000000"; }, content.size()},
        {"206 without a Content-Range", false, [](std::uint64_t) { return std::string("-"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_requests();
        // Faults and the earlier destination are cleared. A finished file left from the previous
        // case would make the rename fail, because a taken destination is never replaced.
        service.clear_faults();
        std::filesystem::remove(destination);
        service.config().ignore_range = c.ignore_range;

        Progress first;
        first.pause_at = 400000;
        auto paused = Downloader().download(url(), target(0, 0), first.callback(), first.pause);
        ASSERT_TRUE(paused && paused->kind == DownloadResult::Kind::Paused);
        // The injected 206 always carries the whole file as its body, whatever Content-Range it
        // names, so appending it at the offset would corrupt the file.
        if (c.content_range) {
            test_support::Fault fault{.kind = test_support::Fault::Kind::Reply, .method = "GET", .path = "/files/*",
                                      .status = 206, .body = content, .content_type = "video/mp4"};
            // "-" leaves the Content-Range header out entirely.
            if (auto range = c.content_range(paused->bytes); range != "-") fault.headers = {{"Content-Range", range}};
            service.inject(fault);
        }
        Progress second;
        // In every case the downloader must notice that the answer does not continue the part file
        // and rebuild the file from byte 0.
        auto done = Downloader().download(url(), target(paused->bytes, c.known_total), second.callback(),
                                          second.pause);
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_TRUE(done->completed());
        EXPECT_EQ(done->total_bytes, content.size());
        EXPECT_EQ(read_file(destination), content);
        // The final progress call reports the full size even after the restart.
        EXPECT_EQ(second.calls.back().first, content.size());
    }
    service.config().ignore_range = false;
}

TEST_F(DownloaderTest, AnOffsetPastThePartFileLengthStartsAgainFromZero) {
    std::filesystem::create_directories(destination.parent_path());
    // The part file holds 1000 bytes, but the resume offset given is 500000, past its end.
    write_file(part, content.substr(0, 1000));
    Progress progress;
    auto done = Downloader().download(url(), target(500000, content.size()), progress.callback(), progress.pause);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(read_file(destination), content);
    ASSERT_EQ(file_requests().size(), 1u);
    // An offset the part file cannot back is dropped, so the only request carries no Range.
    EXPECT_FALSE(file_requests()[0].header("Range"));

    // Also when the part file is gone altogether (a finished job paused
    // later): the file is fetched whole, and the finished one stays as it is.
    write_file(destination, "the finished file, since changed by its user");
    Progress again;
    auto aim = target(7000, 0);
    // Always offers "clip (2).mov". The refetched file lands there, and the changed destination
    // keeps its bytes.
    aim.next_free_name = [&](const std::filesystem::path&) { return destination.parent_path() / "clip (2).mov"; };
    auto redone = Downloader().download(url(), aim, again.callback(), again.pause);
    ASSERT_TRUE(redone) << redone.error().message;
    EXPECT_EQ(redone->destination, destination.parent_path() / "clip (2).mov");
    EXPECT_EQ(read_file(redone->destination), content);
    EXPECT_EQ(read_file(destination), "the finished file, since changed by its user");
}

TEST_F(DownloaderTest, RefusedStatusesFailAndKeepThePartFile) {
    std::filesystem::create_directories(destination.parent_path());
    // The part file already holds the whole file, so a resume at `content.size()` asks for the
    // range just past its end.
    write_file(part, content);
    // A 416 that does not say how long the file is tells nothing of the part file.
    service.inject({.kind = test_support::Fault::Kind::Reply, .method = "GET", .path = "/files/*", .status = 416,
                    .body = "", .content_type = "text/plain"});
    Progress progress;
    auto past_end = Downloader().download(url(), target(content.size(), 0), progress.callback(), progress.pause);
    ASSERT_FALSE(past_end);
    // The 416 fails with its status text; the part file is untouched and no progress was reported.
    EXPECT_EQ(past_end.error().message, "Server returned error: 416 Range Not Satisfiable");
    EXPECT_EQ(read_file(part), content);
    EXPECT_TRUE(progress.calls.empty());

    // A forged signature in the query is refused by the service with 403.
    auto forbidden = Downloader().download(service.base_url() + "/files/m1/original?X-Signature=forged", target(0, 0), progress.callback(), progress.pause);
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error().message, "Server returned error: 403 Forbidden");
}

TEST_F(DownloaderTest, TransportFailuresNameTheStageAndHideTheQuery) {
    Progress progress;
    // Port 1 on the loopback address refuses connections. The message names the failing stage and
    // must not echo the query, which carries the signature.
    auto refused = Downloader().download("http://127.0.0.1:1/files/m1/original?X-Signature=secret", target(0, 0),
                                         progress.callback(), progress.pause);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Failed to start download: ")) << refused.error().message;
    EXPECT_EQ(refused.error().message.find("secret"), std::string::npos) << refused.error().message;

    // A body that stops moving (held after its first piece) fails after the
    // stall limit, although no total time-out applies.
    service.inject({.kind = test_support::Fault::Kind::HoldBody, .method = "GET", .path = "/files/*",
                    .hold_after = 64 * 1024});
    // Only connection and stall limits are set. The body is held after 64 KiB, and the transfer
    // fails once 500 ms pass with no bytes.
    auto stalled = Downloader({.connect_timeout = std::chrono::seconds(5), .stall_limit = std::chrono::milliseconds(500)})
                       .download(url(), target(0, 0), progress.callback(), progress.pause);
    // Lets the service's held reply go once the download has returned.
    service.release_held();
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().message.starts_with("Download stream error: ")) << stalled.error().message;
    EXPECT_EQ(stalled.error().message.find("X-Signature"), std::string::npos) << stalled.error().message;
    // The part file keeps exactly the 64 KiB that arrived before the stall.
    EXPECT_EQ(read_file(part), content.substr(0, 64 * 1024));
}

TEST_F(DownloaderTest, PauseRaisedBeforeTheStartTouchesNothing) {
    Progress progress;
    progress.pause->store(true);
    // With the signal already raised, the call returns Paused with 0 bytes before it sends a
    // request or creates a part file.
    auto result = Downloader().download(url(), target(0, 0), progress.callback(), progress.pause);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, DownloadResult::Kind::Paused);
    EXPECT_EQ(result->bytes, 0u);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_TRUE(file_requests().empty());
}

TEST_F(DownloaderTest, ThePartFileIsNeverOpenedThroughASymbolicLink) {
    std::filesystem::create_directories(destination.parent_path());
    auto victim = dir / "victim.txt";
    write_file(victim, "keep me");
    // The part path is a symbolic link to another file; the downloader refuses to open it, and the
    // target keeps its bytes.
    std::filesystem::create_symlink(victim, part);
    Progress progress;
    auto result = Downloader().download(url(), target(0, 0), progress.callback(), progress.pause);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("Failed to open file: ")) << result.error().message;
    EXPECT_EQ(read_file(victim), "keep me");
}

TEST_F(DownloaderTest, EmptyBodiesCompleteAndPartFilesCanBeDeleted) {
    service.add_media({.id = "empty", .project_id = "p1", .filename = "empty.mov", .content = ""});
    Progress progress;
    auto result = Downloader().download(service.signed_file_url("empty"), target(0, 0), progress.callback(),
                                        progress.pause);
    ASSERT_TRUE(result) << result.error().message;
    // A zero-byte body still completes and creates a zero-byte destination.
    EXPECT_TRUE(std::filesystem::exists(destination));
    EXPECT_EQ(std::filesystem::file_size(destination), 0u);

    // `delete_part_file` returns true when there is nothing to delete, and it removes an existing
    // part file without touching the destination.
    EXPECT_TRUE(Downloader::delete_part_file(part));  // none there: nothing happens
    write_file(part, "partial");
    EXPECT_TRUE(Downloader::delete_part_file(part));
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_TRUE(std::filesystem::exists(destination));
}

TEST_F(DownloaderTest, AResumeNamesTheFileVersionAndAChangedFileStartsAgain) {
    // The same size on purpose: only the version tells the two files apart.
    const std::string replaced = test_support::pattern_bytes(content.size(), 99);
    struct Case {
        const char* name;
        bool replace;
        bool send_etag;
        bool honour_if_range;
        bool etag_in_if_range;
        // Three requests mean the server sent a 206 for a new version and the downloader refused
        // it, then fetched the file again from byte 0.
        std::size_t requests;  // two: the range was used or refused by the server; three: refused here
    } cases[] = {
        {"unchanged file", false, true, true, true, 2},
        {"replaced, the server honours If-Range", true, true, true, true, 2},
        {"replaced, only a Last-Modified date", true, false, true, false, 2},
        {"replaced, the server ignores If-Range but names the new version", true, true, false, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with the original bytes served.
        service.replace_media_content("m1", content);
        service.config().send_etag = c.send_etag;
        service.config().honour_if_range = c.honour_if_range;
        service.clear_requests();
        std::filesystem::remove(destination);

        Progress first;
        first.pause_at = 300 * 1024;
        std::string started_with;
        auto paused = Downloader().download(url(), target(0, 0), first.callback(), first.pause,
                                            [&](const std::string& validator, std::uint64_t) { started_with = validator; });
        ASSERT_TRUE(paused && paused->kind == DownloadResult::Kind::Paused);
        EXPECT_FALSE(paused->validator.empty());
        EXPECT_EQ(paused->validator, started_with);
        // A validator that starts with a double quote is an ETag; without `send_etag` it is a
        // Last-Modified date instead.
        EXPECT_EQ(paused->validator.starts_with('"'), c.etag_in_if_range);
        if (c.replace) service.replace_media_content("m1", replaced);

        Progress second;
        auto done = Downloader().download(url(), target(paused->bytes, content.size(), paused->validator),
                                          second.callback(), second.pause);
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_TRUE(done->completed());
        // Whether it arrives by a honoured range, a whole 200 answer or a refetch, the file is
        // entirely one version.
        EXPECT_EQ(read_file(destination), c.replace ? replaced : content) << "never a splice of both";
        auto requests = file_requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(paused->bytes) + "-");
        // Every resume request carries both the Range and the validator from the paused result as
        // If-Range.
        EXPECT_EQ(requests[1].header("If-Range"), paused->validator);
    }
}

TEST_F(DownloaderTest, ABodyThatEndsBeforeTheFileDoesIsNoCompletedDownload) {
    // A resumed 206 without Content-Length whose connection closes half-way:
    // the client sees a body that simply ended.
    Progress first;
    // 256 KiB = 262144 bytes are held before the fault is injected.
    first.pause_at = 256 * 1024;
    auto paused = Downloader().download(url(), target(0, 0), first.callback(), first.pause);
    ASSERT_TRUE(paused && paused->kind == DownloadResult::Kind::Paused);
    service.inject({.kind = test_support::Fault::Kind::ShortUnsized, .method = "GET", .path = "/files/*"});
    Progress second;
    auto short_reply = Downloader().download(url(), target(paused->bytes, content.size(), paused->validator),
                                             second.callback(), second.pause);
    ASSERT_FALSE(short_reply);
    const std::uint64_t held = std::filesystem::file_size(part);
    // The message reports the bytes the part file ended with and the known total, and the error is
    // classed as a lost connection.
    EXPECT_EQ(short_reply.error().message, "Download stream error: the connection closed after " +
                                                std::to_string(held) + " of " + std::to_string(content.size()) +
                                                " bytes");
    EXPECT_EQ(short_reply.error().kind, util::ErrorKind::connection_lost);
    EXPECT_GT(held, paused->bytes);
    EXPECT_LT(held, content.size());
    EXPECT_FALSE(std::filesystem::exists(destination));
    // A body that ends early is neither completed nor discarded: the part file keeps the bytes it
    // received.
    EXPECT_EQ(read_file(part), content.substr(0, held)) << "the part file stays for a resume";

    // The same from byte 0 without a known size: the answer's own
    // Content-Range total is the measure.
    std::filesystem::remove(part);
    // A 206 of 1000 bytes that claims in its Content-Range to cover the whole file. With no size
    // stored, that claimed total shows the body to be short.
    service.inject({.kind = test_support::Fault::Kind::Reply, .method = "GET", .path = "/files/*", .status = 206,
                    .body = content.substr(0, 1000), .content_type = "video/mp4",
                    .headers = {{"Content-Range", "bytes 0-" + std::to_string(content.size() - 1) + "/" +
                                                      std::to_string(content.size())}}});
    auto cut = Downloader().download(url(), target(0, 0), second.callback(), second.pause);
    ASSERT_FALSE(cut);
    EXPECT_FALSE(std::filesystem::exists(destination));

    // A resume from what the part file holds finishes the file.
    Progress third;
    // Restores the part file to the verified `held` bytes before the resume that finishes the
    // file.
    write_file(part, content.substr(0, held));
    auto done = Downloader().download(url(), target(held, content.size(), paused->validator), third.callback(),
                                      third.pause);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(read_file(destination), content);
}

// The finished file goes under its destination only when no file is there:
// a file of that name (whoever wrote it, whatever kind) keeps its bytes and
// the download takes the next free name the caller gives, or fails and
// keeps its part file when it is given none.
TEST_F(DownloaderTest, TheFinishedFileNeverReplacesOneThatIsThere) {
    const auto folder = destination.parent_path();
    struct Case {
        const char* name;
        std::function<void()> occupy;  // what is in the folder before the file is finished
        bool chooser;
        std::filesystem::path lands;  // empty: the transfer fails
    } cases[] = {
        {"a file of that name", [&] { write_file(destination, "mine"); }, true, folder / "clip (2).mov"},
        {"that name and the next", [&] {
             write_file(destination, "mine");
             write_file(folder / "clip (2).mov", "also mine");
         }, true, folder / "clip (3).mov"},
        {"a dangling link", [&] { std::filesystem::create_symlink(dir / "nowhere", destination); }, true,
         folder / "clip (2).mov"},
        {"a folder", [&] { std::filesystem::create_directory(destination); }, true, folder / "clip (2).mov"},
        {"no next name given", [&] { write_file(destination, "mine"); }, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so neither earlier files nor a part file carry
        // over.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.occupy();
        std::map<std::filesystem::path, std::string> before;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // Records each entry, with a regular file's bytes or "(not a file)" for links and
            // folders, so that any later change shows.
            before[entry.path()] = entry.is_regular_file() ? read_file(entry.path()) : "(not a file)";
        }
        std::vector<std::filesystem::path> asked;
        auto aim = target(0, 0);
        if (c.chooser) {
            aim.next_free_name = [&](const std::filesystem::path& taken) {
                asked.push_back(taken);
                for (int n = 2;; ++n) {
                    auto next = folder / ("clip (" + std::to_string(n) + ").mov");
                    // `symlink_status` treats a dangling link as taken, where plain `exists` would
                    // follow it and report false.
                    if (!std::filesystem::exists(std::filesystem::symlink_status(next))) return next;
                }
            };
        }
        Progress progress;
        auto result = Downloader().download(url(), aim, progress.callback(), progress.pause);
        for (const auto& [path, bytes] : before) {
            // Every entry that was there before keeps its kind and bytes, whether the download
            // succeeded or failed.
            EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))
                          ? read_file(path)
                          : std::string("(not a file)"),
                      bytes)
                << path;
        }
        if (c.lands.empty()) {
            ASSERT_FALSE(result);
            // Without a chooser, a taken destination fails the rename, and the whole file stays in
            // the part file for a later attempt.
            EXPECT_EQ(result.error().message, "Failed to finalize download: File exists");
            EXPECT_EQ(read_file(part), content) << "the whole file stays in the part file";
            continue;
        }
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->destination, c.lands);
        EXPECT_EQ(read_file(c.lands), content);
        EXPECT_FALSE(std::filesystem::exists(part));
        ASSERT_FALSE(asked.empty());
        // The first name the chooser is asked about is the original destination.
        EXPECT_EQ(asked.front(), destination);
    }
}

// A transfer that ended between its last byte and the rename leaves the
// whole file in its part file; the resume asks for the range past its end.
// The 416 answer names the file's length (and version): the part file is
// finished without a new transfer when both are the ones it holds, and the
// file is fetched again from its first byte when not.
TEST_F(DownloaderTest, AWholePartFileAnswered416IsFinishedWhenLengthAndVersionMatch) {
    // Seed 41 gives a file of the same length but different bytes; a 416 can then tell it apart
    // only by its version.
    const std::string same_size = test_support::pattern_bytes(content.size(), 41);
    const std::string shorter = content.substr(0, content.size() / 2);
    struct Case {
        const char* name;
        bool send_etag;
        bool keep_validator;            // the validator the part file was started with goes with the resume
        bool total_known;               // a size is stored with the job ...
        bool total_differs;             // ... and it is not the part file's length
        std::optional<std::string> replaced;  // the service's file afterwards (the server ignores If-Range)
        bool finished;                  // from the part file, one request only
    } cases[] = {
        {"same length, same ETag", true, true, false, false, std::nullopt, true},
        {"same length, same Last-Modified date", false, true, false, false, std::nullopt, true},
        {"same length, nothing stored to compare", true, false, false, false, std::nullopt, true},
        {"same length, stored size agrees", true, true, true, false, std::nullopt, true},
        {"another ETag", true, true, false, false, same_size, false},
        {"another Last-Modified date", false, true, false, false, same_size, false},
        {"the file is now shorter", true, false, false, false, shorter, false},
        {"the stored size is another", true, true, true, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.replace_media_content("m1", content);
        service.config().send_etag = c.send_etag;
        // With If-Range ignored, a range just past the end is answered 416 whatever the file now
        // holds.
        service.config().honour_if_range = false;
        std::filesystem::remove_all(destination.parent_path());
        // The version the part file was started from, as the first answer named it.
        std::string validator;
        {
            Progress first;
            auto whole = Downloader().download(url(), target(0, 0), first.callback(), first.pause,
                                               [&](const std::string& v, std::uint64_t) { validator = v; });
            ASSERT_TRUE(whole && whole->completed());
            ASSERT_FALSE(validator.empty());
            // Moving the finished file back into the part file recreates a transfer that ended
            // just before its rename.
            std::filesystem::rename(destination, part);
        }
        if (c.replaced) service.replace_media_content("m1", *c.replaced);
        service.clear_requests();

        // 0 means no size is stored; otherwise the size is the real length, or one byte more when
        // it is meant to disagree.
        const std::uint64_t total = !c.total_known ? 0 : content.size() + (c.total_differs ? 1 : 0);
        Progress progress;
        auto done = Downloader().download(url(), target(content.size(), total, c.keep_validator ? validator : ""),
                                          progress.callback(), progress.pause);
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_TRUE(done->completed());
        EXPECT_EQ(done->destination, destination);
        EXPECT_FALSE(std::filesystem::exists(part));
        auto requests = file_requests();
        ASSERT_EQ(requests.size(), c.finished ? 1u : 2u);
        // The first request always asks for the range past the part file's end, here
        // bytes=1048699-.
        EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(content.size()) + "-");
        if (c.finished) {
            EXPECT_EQ(read_file(destination), content);
            // A finished part file reports the whole length as its bytes, with the final progress
            // call at full size, though no body arrived.
            EXPECT_EQ(done->bytes, content.size());
            ASSERT_FALSE(progress.calls.empty());
            EXPECT_EQ(progress.calls.back().first, content.size());
            EXPECT_EQ(progress.calls.back().second, content.size());
        } else {
            EXPECT_EQ(read_file(destination), c.replaced.value_or(content)) << "never the old bytes as the new file";
            // When the length or version does not match, the second request fetches the file from
            // byte 0 with no Range.
            EXPECT_FALSE(requests[1].header("Range"));
        }
    }
    // Puts back the service settings that the cases changed.
    service.config().send_etag = true;
    service.config().honour_if_range = true;
}

}  // namespace
