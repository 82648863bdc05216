#pragma once
// The fake VantaClip service: a small stateful imitation of the service's
// HTTP API on 127.0.0.1, for tests (in process) and for trying the app
// without an account (vantaclip-fake-service --port N).
//
// It keeps users (with or without a second factor), their accounts,
// projects, media with their files, share tokens, multipart uploads, refresh
// tokens (rotated on every use) and bearer tokens (JWTs with an "exp" claim).
// Tests seed and inspect that state, read the requests it received, and
// inject faults: a status once (401, 5xx, an HTML page, broken JSON), slow
// replies, dropped connections and cut-off bodies.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace test_support {

struct FakeAccount {
    std::string id;
    std::string name;
    std::optional<std::string> permission = "admin";
};

struct FakeUser {
    std::string id;
    std::string email;
    std::string password;
    std::optional<std::string> name;
    std::optional<std::string> avatar;
    bool two_factor = false;
    std::string otp_code = "123456";
    // The first account is the one a sign-in opens.
    std::vector<FakeAccount> accounts;
};

struct FakeProject {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> account_name;
    // Without a permission object the project is listed bare.
    bool has_permission = true;
    std::optional<std::string> role = "editor";
    std::optional<bool> edit = true;
};

struct FakeMedia {
    std::string id;
    std::string project_id;
    std::string filename;
    std::string content;                          // the original file
    std::optional<std::filesystem::path> content_file;  // served instead of content when set
    std::optional<std::string> proxy_filename;
    std::string proxy_content;
    std::optional<std::string> thumbnail_url;
    std::optional<std::string> thumbnail;
    std::string type = "video";
    std::string mimetype = "video/mp4";
    std::string created_at = "2024-05-01T10:00:00Z";
    nlohmann::json metadata;  // null: not listed
    bool process_with_azure = false;
    // Counts replacements of the file's bytes: its ETag and Last-Modified
    // date change with it.
    int version = 1;
    // Listed as "storage_path"; unset: "projects/{project}/{id}/{filename}".
    // A record made for an upload is stored under that upload's object key.
    std::optional<std::string> storage_path;
};

struct FakeShare {
    std::string token;
    std::vector<std::string> media_ids;
    std::optional<std::string> email;
};

struct FakeUpload {
    std::string id;
    std::string project_id;
    std::string file_name;
    std::uint64_t file_size = 0;
    std::uint64_t chunk_size = 0;
    std::uint64_t total_chunks = 0;
    std::map<std::uint64_t, std::string> parts;  // bytes received per part number
    std::map<std::uint64_t, std::uint64_t> part_sizes;  // byte count received per part number
    std::map<std::uint64_t, std::string> etags;  // ETag given per part number
    std::set<std::uint64_t> confirmed;           // parts reported with update-chunk-status
    std::uint64_t handed_out_up_to = 0;          // last part number whose URL was handed out
    bool completed = false;
    std::string content;                         // the assembled file, after completion
    std::string key;                             // the object's storage key
};

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded, without query
    std::string target;  // as sent, with query
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
    std::vector<std::string> header_values(const std::string& name) const;
};

struct Fault {
    enum class Kind {
        Reply,     // answer with status, body and headers instead of the real handler
        Delay,     // wait, then answer normally
        Drop,      // close the connection without any answer (a client retries a
                   // reused connection once: give times = 2 to refuse both)
        Truncate,  // answer normally but close the connection halfway through the body
        ResetBody,  // read about half of the request's body, then reset the connection
                    // (as a store that restarts mid-part); nothing is answered
        Hold,       // wait until release_held() (or the service stops), then answer
                    // normally: a test decides when, instead of guessing a delay
        // A media file answered without Content-Length whose connection closes
        // halfway through the body: to the client, a body that simply ended.
        ShortUnsized,
        // A media file answered normally, but after hold_after bytes of its
        // body (0: before the first) the body waits until release_held(): a
        // transfer held in flight, with a known part of the file received.
        HoldBody,
    };
    Kind kind = Kind::Reply;
    std::string method;  // empty: any method
    std::string path;    // exact path; a trailing "*" matches a prefix
    int status = 500;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    int times = 1;  // how many requests it hits; -1: all
    std::uint64_t hold_after = 0;  // HoldBody: body bytes sent before the hold
};

struct FakeServiceConfig {
    std::uint64_t chunk_size = 5 * 1024 * 1024;
    std::uint64_t batch_size = 3;
    std::chrono::seconds bearer_lifetime{3600};
    std::optional<std::string> min_agent_version;  // GET /api/auth
    std::optional<std::string> min_version;        // GET /api/agent/version
    bool rotate_refresh_tokens = true;
    bool ignore_range = false;                     // answer 200 with the whole file
    bool keep_part_bodies = true;                  // false: part bodies are counted, not kept (benchmarks)
    std::size_t download_piece = 0;                // > 0: write file bodies in pieces of this size ...
    std::chrono::milliseconds download_piece_delay{0};  // ... with this pause between them
    bool send_etag = true;                         // media files carry a strong ETag ...
    bool send_last_modified = true;                // ... and a Last-Modified date
    bool honour_if_range = true;                   // false: Range is applied whatever If-Range says
    bool chunked_bodies = false;                   // media files without Content-Length, in chunks
};

class FakeService {
public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Listens on host:port (0 picks a free port) on its own thread.
    util::Status start(const std::string& host = "127.0.0.1", int port = 0);
    void stop();
    int port() const { return port_; }
    std::string base_url() const;

    // ---- state ---------------------------------------------------------
    FakeServiceConfig& config();  // change only before requests are running
    void add_user(FakeUser user);
    void add_project(FakeProject project);
    void add_media(FakeMedia media);
    void add_share(FakeShare share);
    void add_api_key(std::string key);

    // A bearer token for the user's first account (or the given one), with
    // "exp" lifetime seconds from now (negative: already expired).
    std::string issue_bearer_token(const std::string& email, std::chrono::seconds lifetime,
                                   const std::optional<std::string>& account_id = std::nullopt);
    // A refresh token the service accepts for the user.
    std::string issue_refresh_token(const std::string& email);
    // Every bearer token issued so far stops being accepted (as if expired).
    void expire_bearer_tokens();
    bool is_refresh_token_valid(const std::string& token) const;
    std::vector<std::string> valid_refresh_tokens() const;
    // The user and account a bearer token belongs to; none when not accepted.
    std::optional<std::pair<std::string, std::string>> bearer_owner(const std::string& token) const;

    std::optional<FakeMedia> media(const std::string& id) const;
    // Puts other bytes in place of a media item's original file (same id,
    // same name), as when a file is replaced on the service.
    void replace_media_content(const std::string& id, std::string content);
    // A presigned URL of a media file ("original" or "proxy"), as the
    // download-URL endpoints hand them out.
    std::string signed_file_url(const std::string& media_id, const std::string& kind = "original");
    std::vector<FakeMedia> media_in_project(const std::string& project_id) const;
    std::optional<FakeUpload> upload(const std::string& id) const;
    std::vector<FakeUpload> uploads() const;

    // ---- requests and faults ----------------------------------------------
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
    void clear_requests();

    void inject(Fault fault);
    // The next matching request is answered with this status and body.
    void reply_once(const std::string& method, const std::string& path, int status, std::string body,
                    std::string content_type = "application/json");
    void clear_faults();
    // How many requests a Hold fault keeps waiting right now.
    std::size_t held() const;
    // Lets every held request go on: those waiting, and those that have
    // taken a Hold or HoldBody fault but not yet reached their wait (a
    // release never races the request it was meant for).
    void release_held();

    // Demo data for the standalone program: demo@vantaclip.test / demo
    // (two accounts), 2fa@vantaclip.test / demo with code 123456, an editable
    // and a read-only project, two media items and the share token "demo-share".
    void seed_demo_data();

    // The fake's JWT form: header.payload.signature, base64url without padding.
    static std::string make_jwt(const nlohmann::json& payload);

private:
    struct Session {
        std::string user_id;
        std::string account_id;
        std::int64_t exp = 0;
    };
    using Handler = void (FakeService::*)(const httplib::Request&, httplib::Response&);

    void route(const std::string& method, const std::string& pattern, Handler handler);
    void dispatch(const httplib::Request& req, httplib::Response& res, Handler handler);
    // The first fault for the request; body_reset picks ResetBody faults
    // only (before the body is read), otherwise those are passed over.
    // releases_at_take, when given, is set to the releases made so far.
    std::optional<Fault> take_fault(const std::string& method, const std::string& path, bool body_reset = false,
                                    std::uint64_t* releases_at_take = nullptr);
    void record(const httplib::Request& req);
    void sleep_unless_stopping(std::chrono::milliseconds delay);
    // Waits until a release made after the fault was taken (the count then
    // was releases_at_take), or the service stops.
    void hold(std::uint64_t releases_at_take);

    // Helpers under mutex_.
    const FakeUser* find_user_by_email(const std::string& email) const;
    const FakeUser* find_user(const std::string& id) const;
    const FakeProject* find_project(const std::string& id) const;
    bool check_editable(const std::string& project_id, httplib::Response& res) const;
    std::string new_bearer_locked(const std::string& user_id, const std::string& account_id, std::int64_t lifetime);
    std::string new_refresh_locked(const std::string& user_id, const std::string& account_id);
    std::string new_id_locked(const std::string& prefix);
    std::string sign_locked(const std::string& resource);
    bool signature_valid_locked(const httplib::Request& req, const std::string& resource) const;
    // The session of the request's bearer token; on failure res holds the 401.
    std::optional<Session> authorize(const httplib::Request& req, httplib::Response& res);
    void sign_in_reply_locked(httplib::Response& res, const FakeUser& user);

    // Endpoints: accounts and session.
    void on_sign_in(const httplib::Request&, httplib::Response&);
    void on_otp(const httplib::Request&, httplib::Response&);
    void on_refresh(const httplib::Request&, httplib::Response&);
    void on_switch(const httplib::Request&, httplib::Response&);
    void on_user(const httplib::Request&, httplib::Response&);
    void on_projects(const httplib::Request&, httplib::Response&);
    void on_auth_check(const httplib::Request&, httplib::Response&);
    void on_agent_version(const httplib::Request&, httplib::Response&);
    void on_not_found(const httplib::Request&, httplib::Response&);
    // Media, share links and files.
    void on_project_media(const httplib::Request&, httplib::Response&);
    void on_download_url(const httplib::Request&, httplib::Response&);
    void on_shared_media(const httplib::Request&, httplib::Response&);
    void on_shared_download_url(const httplib::Request&, httplib::Response&);
    void on_file(const httplib::Request&, httplib::Response&);
    // Multipart upload.
    void on_start_upload(const httplib::Request&, httplib::Response&);
    void on_resume_urls(const httplib::Request&, httplib::Response&);
    void on_next_batch(const httplib::Request&, httplib::Response&);
    void on_chunk_status(const httplib::Request&, httplib::Response&);
    void on_complete_upload(const httplib::Request&, httplib::Response&);
    void on_create_media(const httplib::Request&, httplib::Response&);
    void on_part_put(const httplib::Request&, httplib::Response&);
    nlohmann::ordered_json part_urls_locked(FakeUpload& upload, bool missing_only);
    // Runs fn under the lock with the upload named by the body's uploadId
    // and projectId; otherwise answers the error itself.
    void with_upload(const httplib::Request& req, httplib::Response& res,
                     const std::function<void(FakeUpload&, const nlohmann::json&)>& fn);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string host_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    FakeServiceConfig config_;
    std::vector<FakeUser> users_;
    std::vector<FakeProject> projects_;
    std::vector<FakeMedia> media_;
    std::vector<FakeShare> shares_;
    std::set<std::string> api_keys_;
    std::map<std::string, Session> bearer_tokens_;
    std::map<std::string, Session> refresh_tokens_;
    std::map<std::string, std::string> interim_tokens_;  // 2FA token -> user id
    std::map<std::string, FakeUpload> uploads_;
    std::set<std::string> signatures_;
    std::vector<RecordedRequest> requests_;
    std::vector<Fault> faults_;
    // Ends delays and holds early (stop, release_held); guarded by mutex_.
    std::condition_variable wake_;
    std::size_t held_ = 0;
    std::uint64_t releases_ = 0;
    std::uint64_t counter_ = 0;
};

}  // namespace test_support
