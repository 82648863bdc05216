// The fake service's server, request log, faults and the session endpoints
// (sign-in, second factor, refresh, account switch, user, projects, checks).
#include "fake_service.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstdio>

#include "eventually.h"
#include "fake_service_internal.h"

namespace test_support {

namespace fake {

// Per-thread fault switches for the request a worker is serving; dispatch clears all three at the
// start of each request because pooled threads serve request after request, and a thread_local
// value would otherwise carry into the next request on the same thread.
thread_local bool t_truncate = false;
thread_local bool t_short_unsized = false;
thread_local std::optional<std::uint64_t> t_hold_after;

// Encodes bytes with the URL-safe base64 alphabet and no padding: each full group of 3 bytes gives
// 4 characters, a 1-byte tail gives 2 and a 2-byte tail gives 3, so 5 input bytes give 4 + 3 = 7
// characters.
std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // The loop condition stops while 1 or 2 bytes remain, so b() never reads past the end; an
    // empty input skips both the loop and the tail and yields an empty string.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // Only the characters that carry input bits are written, with no '=' padding, as JWT segments
    // require.
    if (i + 1 == bytes.size()) {
        unsigned v = b(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

// Wall-clock seconds since the epoch; token expiry times are stored and checked in this unit.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Uses ordered_json, so keys go out in the order the caller inserted them rather than sorted.
void reply_json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void reply_message(httplib::Response& res, int status, const std::string& message) {
    reply_json(res, status, nlohmann::ordered_json{{"message", message}});
}

// Parses without exceptions; a body that does not parse, or that parses to anything but an object,
// gets a 400 here, so callers return at once on nullopt.
std::optional<nlohmann::json> json_body(const httplib::Request& req, httplib::Response& res) {
    auto parsed = nlohmann::json::parse(req.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        reply_message(res, 400, "Invalid JSON body");
        return std::nullopt;
    }
    return parsed;
}

// Absent keys and non-string values both give nullopt, so callers treat a wrong type the same as a
// missing field.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Scans every Cookie header and splits each on ';', returning the value of the first pair named
// exactly `name`. For "a=1; refresh_token=xyz" it returns "xyz", while "refresh_token2=q" does not
// match because the prefix tested includes the '='.
std::optional<std::string> cookie_value(const httplib::Request& req, const std::string& name) {
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        std::string header = req.get_header_value("Cookie", i);
        std::size_t pos = 0;
        while (pos <= header.size()) {
            auto end = header.find(';', pos);
            std::string pair = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
            // Leading spaces are already stripped, so the value is everything after "name=", and
            // it may be empty.
            if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
            if (end == std::string::npos) break;
            pos = end + 1;
        }
    }
    return std::nullopt;
}

// A 64-bit xor-then-multiply hash over the bytes, printed as exactly 16 lowercase hex digits; 17
// bytes leave room for the terminating NUL.
std::string fnv_hex(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// The socket a request came in on, found by its two port numbers (the
// handler runs on the connection's thread); -1 when it is not found.
int socket_of(const httplib::Request& req) {
    // Relies on the Linux /proc listing of this process's open descriptors, and returns -1 when it
    // cannot be read.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        // Skips non-numeric entries (atoi gives 0), the standard streams, and the descriptor that
        // belongs to the directory listing itself.
        if (fd <= 2 || fd == ::dirfd(dir)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
        // Only IPv4 sockets are compared, so a request over IPv6 is never found and its fault does
        // nothing.
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
        auto local_port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        auto peer_port = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
        // The local/peer port pair identifies one TCP connection on this host, so the first match
        // is the request's socket.
        if (local_port == req.local_port && peer_port == req.remote_port) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Closes the connection a request came in on, so that the client gets no
// answer at all.
void drop_connection(const httplib::Request& req) {
    // Shutting down both directions leaves the descriptor open for httplib to close later, but the
    // client sees the connection end without a response.
    if (int fd = socket_of(req); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Takes about half of the request's body off the wire, then resets the
// connection: the server's own close (after its answer fails) goes out as
// an RST because nothing may linger.
void reset_mid_body(const httplib::Request& req) {
    int fd = socket_of(req);
    if (fd < 0) return;
    std::uint64_t length = 0;
    if (req.has_header("Content-Length")) length = std::stoull(req.get_header_value("Content-Length"));
    // A 5-second receive timeout keeps the loop from blocking forever if the client stops sending
    // before half the body arrives.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[16 * 1024];
    // Reads length/2 bytes in chunks of at most 16 KiB. With Content-Length 100000 it takes 16384
    // three times and then 848, for 50000 bytes; without a Content-Length header it reads nothing.
    for (std::uint64_t taken = 0; taken < length / 2;) {
        auto n = ::recv(fd, buffer, std::min<std::uint64_t>(sizeof buffer, length / 2 - taken), 0);
        if (n <= 0) break;
        taken += static_cast<std::uint64_t>(n);
    }
    // Linger on with a zero timeout makes the later close discard unsent data and send a reset
    // instead of a normal FIN.
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace fake

using namespace fake;

// ---- RecordedRequest ---------------------------------------------------------

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    // First value in header order, or nullopt when the header never appeared.
    auto values = header_values(name);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// Header names are compared case-insensitively, as HTTP requires, so "content-type" finds
// "Content-Type"; every value of a repeated header is returned.
std::vector<std::string> RecordedRequest::header_values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            out.push_back(value);
        }
    }
    return out;
}

// ---- Server ------------------------------------------------------------------

FakeService::FakeService() : server_(std::make_unique<httplib::Server>()) {
    // Slow replies hold a worker each; keep enough for parallel transfers.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Raises the body limit to 1 GiB so large upload parts are not rejected before a handler sees
    // them.
    server_->set_payload_max_length(1024ULL * 1024 * 1024);
    server_->set_tcp_nodelay(true);
    // httplib calls this for error statuses. Only a bare 404 with no body (an unmatched route)
    // gets the JSON message; a 404 that a handler wrote with its own body is left as it is.
    server_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Only requests that matched no route get the JSON "Not found".
        if (res.status != 404 || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        reply_message(res, res.status, "Not found");
        return httplib::Server::HandlerResponse::Handled;
    }));

    // Routes are tried in registration order, so these specific patterns must come before the
    // catch-all ".*" routes added at the end of the constructor.
    route("POST", "/api/auth", &FakeService::on_sign_in);
    route("POST", "/api/auth/otp", &FakeService::on_otp);
    route("POST", "/api/auth/refresh", &FakeService::on_refresh);
    route("POST", "/api/auth/switch", &FakeService::on_switch);
    route("GET", "/api/auth", &FakeService::on_auth_check);
    route("GET", "/api/user", &FakeService::on_user);
    route("GET", "/api/project", &FakeService::on_projects);
    route("GET", "/api/agent/version", &FakeService::on_agent_version);

    route("POST", "/api/project/media/start-upload", &FakeService::on_start_upload);
    route("POST", "/api/project/media/get-resume-urls", &FakeService::on_resume_urls);
    route("POST", "/api/project/media/get-next-batch", &FakeService::on_next_batch);
    route("POST", "/api/project/media/update-chunk-status", &FakeService::on_chunk_status);
    route("POST", "/api/project/media/complete-upload", &FakeService::on_complete_upload);
    // Patterns are regular expressions; the capture groups are available to the handler through
    // the request's matches.
    route("PUT", R"(/upload/([^/]+)/(\d+))", &FakeService::on_part_put);

    route("GET", "/api/media/shared", &FakeService::on_shared_media);
    route("GET", "/api/media/shared/download-url", &FakeService::on_shared_download_url);
    route("GET", R"(/api/project/([^/]+)/media)", &FakeService::on_project_media);
    route("POST", R"(/api/project/([^/]+)/media)", &FakeService::on_create_media);
    route("GET", R"(/api/project/([^/]+)/media/([^/]+)/download-url)", &FakeService::on_download_url);
    route("GET", R"(/files/([^/]+)/(original|proxy|upload))", &FakeService::on_file);

    // A body reset has to strike before the server reads the body.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        // Only ResetBody faults are looked up here, and any other kind is left for dispatch. A
        // matching request is still recorded, and returning Handled keeps it from reaching any
        // route.
        if (!take_fault(req.method, req.path, /*body_reset=*/true)) return httplib::Server::HandlerResponse::Unhandled;
        record(req);
        reset_mid_body(req);
        return httplib::Server::HandlerResponse::Handled;
    });

    // Registered before the catch-all so that these routes can match at all.
    add_remote_fault_routes();

    // Last: every other path is recorded, can carry faults, and is not found.
    for (const char* method : {"GET", "POST", "PUT"}) route(method, ".*", &FakeService::on_not_found);
}

// stop() wakes held and delayed handlers and joins the listener thread, so no handler is left
// using a destroyed service.
FakeService::~FakeService() { stop(); }

util::Status FakeService::start(const std::string& host, int port) {
    host_ = host;
    // Port 0 asks the OS for a free port; port_ then holds the one actually bound, which base_url
    // reports.
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
        if (port_ <= 0) return util::fail("Failed to bind the fake service to {}", host);
    } else {
        if (!server_->bind_to_port(host, port)) return util::fail("Failed to bind the fake service to {}:{}", host, port);
        port_ = port;
    }
    // listen_after_bind blocks until stop(), so it runs on its own thread, which stop() joins.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to eventually's default 30 seconds for the server to accept connections, so callers
    // can send requests as soon as start succeeds.
    if (!test_support::eventually([&] { return server_->is_running(); })) {
        return util::fail("The fake service on {} did not start listening", host);
    }
    return {};
}

// stopping_ is set under the mutex before the notify, so a handler that is about to wait in hold
// or sleep_unless_stopping either sees the flag or receives the wakeup and cannot miss both.
void FakeService::stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeService::base_url() const { return "http://" + host_ + ":" + std::to_string(port_); }

// Each route goes through dispatch, which records the request and applies faults before the member
// handler runs; method strings other than GET, POST and PUT register nothing.
void FakeService::route(const std::string& method, const std::string& pattern, Handler handler) {
    auto fn = [this, handler](const httplib::Request& req, httplib::Response& res) { dispatch(req, res, handler); };
    if (method == "GET") server_->Get(pattern, fn);
    if (method == "POST") server_->Post(pattern, fn);
    if (method == "PUT") server_->Put(pattern, fn);
}

// Returns after the delay, or early once stop() sets stopping_, so a long Delay fault does not
// hold up shutdown.
void FakeService::sleep_unless_stopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, delay, [&] { return stopping_.load(); });
}

void FakeService::hold() {
    std::unique_lock lock(mutex_);
    // Snapshots the release count: any release_held call made after this point frees the waiter,
    // while one made earlier does not, so a request arriving after a release waits for the next
    // one.
    const std::uint64_t releases = releases_;
    ++held_;
    // Bounded, so a test that forgets to release still ends.
    wake_.wait_for(lock, std::chrono::minutes(2), [&] { return stopping_.load() || releases_ != releases; });
    // held_ counts the handlers parked right now, which tests poll through held() before releasing
    // them.
    --held_;
}

std::size_t FakeService::held() const {
    std::lock_guard guard(mutex_);
    return held_;
}

// Bumping the counter frees every handler waiting at that moment at once; handlers that arrive
// later stay held.
void FakeService::release_held() {
    {
        std::lock_guard guard(mutex_);
        ++releases_;
    }
    wake_.notify_all();
}

// Returns the first queued fault, in injection order, that matches the method and path; body_reset
// picks between the ResetBody faults and all other kinds, so each pass sees only its own kind.
std::optional<Fault> FakeService::take_fault(const std::string& method, const std::string& path, bool body_reset) {
    std::lock_guard guard(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // An empty method in a fault matches any method.
        if ((it->kind == Fault::Kind::ResetBody) != body_reset) continue;
        if (!it->method.empty() && it->method != method) continue;
        bool match = !it->path.empty() && it->path.back() == '*'
                         ? path.rfind(it->path.substr(0, it->path.size() - 1), 0) == 0
                         : path == it->path;
        if (!match) continue;
        Fault fault = *it;
        // The copy is taken before the count drops. A fault with times 2 fires twice and is erased
        // on the second match; times 0 or less is never counted down, so the fault fires on every
        // match until clear_faults.
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Builds the record outside the lock and locks only for the append, keeping the critical section
// short for large requests.
void FakeService::record(const httplib::Request& req) {
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    for (const auto& [name, value] : req.headers) {
        // httplib adds the socket's addresses as pseudo headers.
        if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT") continue;
        record.headers.emplace(name, value);
    }
    // Stores at most the first 64 KiB of the body, so logging large upload parts does not hold
    // whole payloads in memory.
    record.body = req.body.size() <= 64 * 1024 ? req.body : req.body.substr(0, 64 * 1024);
    std::lock_guard guard(mutex_);
    requests_.push_back(std::move(record));
}

void FakeService::dispatch(const httplib::Request& req, httplib::Response& res, Handler handler) {
    // Recording comes before the fault lookup, so even dropped, held or faked requests appear in
    // requests().
    record(req);

    auto fault = take_fault(req.method, req.path);
    // Cleared for every request before any fault sets them, so switches from an earlier request on
    // this pooled thread cannot leak into this one.
    t_truncate = false;
    t_short_unsized = false;
    t_hold_after.reset();
    if (fault) {
        switch (fault->kind) {
            // The handler never runs, so no server state changes and the client gets no answer.
            case Fault::Kind::Drop:
                drop_connection(req);
                return;
            // After the pause the real handler still runs and produces the normal reply.
            case Fault::Kind::Delay:
                sleep_unless_stopping(fault->delay);
                break;
            // Blocks this worker until release_held, stop, or the 2-minute bound, and then the
            // real handler runs.
            case Fault::Kind::Hold:
                hold();
                break;
            // Returns a canned reply with the given status, headers, body and content type; the
            // handler never runs, so no server state changes.
            case Fault::Kind::Reply:
                // Sent exactly as given: httplib would otherwise cut the body
                // to a requested range and rewrite Content-Range.
                const_cast<httplib::Request&>(req).ranges.clear();
                res.status = fault->status;
                for (const auto& [name, value] : fault->headers) res.headers.emplace(name, value);
                res.set_content(fault->body, fault->content_type);
                return;
            case Fault::Kind::Truncate:
                t_truncate = true;
                break;
            case Fault::Kind::ResetBody:
                break;  // taken before the body, never here
            case Fault::Kind::ShortUnsized:
                t_short_unsized = true;
                break;
            case Fault::Kind::HoldBody:
                t_hold_after = fault->hold_after;
                break;
        }
    }

    (this->*handler)(req, res);

    // Truncation applies after the handler and only when it produced a body. The full size is
    // still announced but only the first half is sent: a 1000-byte body declares 1000 bytes and
    // delivers 500.
    if (t_truncate && !res.body.empty()) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        std::string type = res.get_header_value("Content-Type");
        res.headers.erase("Content-Type");
        std::size_t half = body->size() / 2;
        // Returning false once the offset reaches half tells httplib to abort the stream, so the
        // client sees the connection end short of the declared length.
        res.set_content_provider(body->size(), type, [body, half](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset >= half) return false;
            sink.write(body->data() + offset, half - offset);
            return true;
        });
    }
    // Cleared again so the flag does not outlive this request on the pooled thread.
    t_truncate = false;
}

// ---- Seeding and inspection -----------------------------------------------------

FakeServiceConfig& FakeService::config() { return config_; }

// Seeding helpers append under the lock with no duplicate check; lookups take the first entry with
// a matching id or email.
void FakeService::add_user(FakeUser user) {
    std::lock_guard guard(mutex_);
    users_.push_back(std::move(user));
}

void FakeService::add_project(FakeProject project) {
    std::lock_guard guard(mutex_);
    projects_.push_back(std::move(project));
}

void FakeService::add_media(FakeMedia media) {
    std::lock_guard guard(mutex_);
    media_.push_back(std::move(media));
}

void FakeService::add_share(FakeShare share) {
    std::lock_guard guard(mutex_);
    shares_.push_back(std::move(share));
}

void FakeService::add_api_key(std::string key) {
    std::lock_guard guard(mutex_);
    api_keys_.insert(std::move(key));
}

// A JWT-shaped token whose header and payload decode as JSON but whose signature segment is a
// fixed string; tokens stay distinct because callers put a fresh jti in the payload.
std::string FakeService::make_jwt(const nlohmann::json& payload) {
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload.dump()) + "." +
           base64url("fake-signature");
}

// Caller holds mutex_. The shared counter is zero-padded to 12 digits: prefix "up" with counter 7
// gives "up-0000-4000-8000-000000000007". Tokens draw from the same counter, so successive ids are
// not consecutive.
std::string FakeService::new_id_locked(const std::string& prefix) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-0000-4000-8000-%012llu", prefix.c_str(), static_cast<unsigned long long>(++counter_));
    return buf;
}

std::string FakeService::new_bearer_locked(const std::string& user_id, const std::string& account_id,
                                           std::int64_t lifetime) {
    // authorize rejects when exp <= now, so a lifetime of 0 or less yields a token that is already
    // expired.
    std::int64_t exp = now_seconds() + lifetime;
    std::string token = make_jwt({{"sub", user_id}, {"account", account_id}, {"exp", exp}, {"jti", ++counter_}});
    bearer_tokens_[token] = Session{user_id, account_id, exp};
    return token;
}

// Caller holds mutex_. The hash prefix plus the serial makes each token unique, and the token is
// valid only while it remains in refresh_tokens_.
std::string FakeService::new_refresh_locked(const std::string& user_id, const std::string& account_id) {
    std::string serial = std::to_string(++counter_);
    std::string token = "rt-" + fnv_hex(user_id + "/" + serial) + serial;
    // exp stays 0 because refresh tokens are checked only by presence in the map, never by time.
    refresh_tokens_[token] = Session{user_id, account_id, 0};
    return token;
}

// An unknown email gives an empty string. Without an explicit account the token is bound to the
// user's first account, or to an empty account id when the user has none.
std::string FakeService::issue_bearer_token(const std::string& email, std::chrono::seconds lifetime,
                                            const std::optional<std::string>& account_id) {
    std::lock_guard guard(mutex_);
    const FakeUser* user = find_user_by_email(email);
    if (user == nullptr) return {};
    std::string account = account_id.value_or(user->accounts.empty() ? std::string() : user->accounts.front().id);
    return new_bearer_locked(user->id, account, lifetime.count());
}

std::string FakeService::issue_refresh_token(const std::string& email) {
    std::lock_guard guard(mutex_);
    const FakeUser* user = find_user_by_email(email);
    if (user == nullptr) return {};
    return new_refresh_locked(user->id, user->accounts.empty() ? std::string() : user->accounts.front().id);
}

// Tokens stay known but now fail the time check, so authorize answers "Token expired" rather than
// "Unauthorized".
void FakeService::expire_bearer_tokens() {
    std::lock_guard guard(mutex_);
    for (auto& [token, session] : bearer_tokens_) session.exp = 0;
}

// Validity is membership only; tokens erased by rotation or an account switch report false.
bool FakeService::is_refresh_token_valid(const std::string& token) const {
    std::lock_guard guard(mutex_);
    return refresh_tokens_.count(token) > 0;
}

std::vector<std::string> FakeService::valid_refresh_tokens() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const auto& [token, session] : refresh_tokens_) out.push_back(token);
    return out;
}

// Unknown and expired tokens alike give nullopt; otherwise the pair is (user id, account id).
std::optional<std::pair<std::string, std::string>> FakeService::bearer_owner(const std::string& token) const {
    std::lock_guard guard(mutex_);
    auto it = bearer_tokens_.find(token);
    if (it == bearer_tokens_.end() || it->second.exp <= now_seconds()) return std::nullopt;
    return std::make_pair(it->second.user_id, it->second.account_id);
}

std::optional<FakeMedia> FakeService::media(const std::string& id) const {
    std::lock_guard guard(mutex_);
    for (const auto& m : media_) {
        if (m.id == id) return m;
    }
    return std::nullopt;
}

// Updates every media entry with this id, drops content_file, and bumps version each time.
void FakeService::replace_media_content(const std::string& id, std::string content) {
    std::lock_guard guard(mutex_);
    for (auto& m : media_) {
        if (m.id != id) continue;
        m.content = std::move(content);
        m.content_file.reset();
        ++m.version;
    }
}

// Returns copies, so later seeding or uploads do not change a vector already returned.
std::vector<FakeMedia> FakeService::media_in_project(const std::string& project_id) const {
    std::lock_guard guard(mutex_);
    std::vector<FakeMedia> out;
    for (const auto& m : media_) {
        if (m.project_id == project_id) out.push_back(m);
    }
    return out;
}

// Returns a copy of the upload state as it was under the lock.
std::optional<FakeUpload> FakeService::upload(const std::string& id) const {
    std::lock_guard guard(mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return std::nullopt;
    return it->second;
}

std::vector<FakeUpload> FakeService::uploads() const {
    std::lock_guard guard(mutex_);
    std::vector<FakeUpload> out;
    for (const auto& [id, u] : uploads_) out.push_back(u);
    return out;
}

// Returns a copy of the log, so tests can inspect it while the server keeps recording.
std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

// Matches path exactly, and path excludes the query string, which only target keeps.
std::vector<RecordedRequest> FakeService::requests_to(const std::string& method, const std::string& path) const {
    std::lock_guard guard(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_) {
        if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
}

void FakeService::clear_requests() {
    std::lock_guard guard(mutex_);
    requests_.clear();
}

// Faults queue in order, and take_fault uses the earliest match first.
void FakeService::inject(Fault fault) {
    std::lock_guard guard(mutex_);
    faults_.push_back(std::move(fault));
}

// Builds a fault with this method, path, status, body and content type and queues it through
// inject; its kind and count keep Fault's defaults.
void FakeService::reply_once(const std::string& method, const std::string& path, int status, std::string body,
                             std::string content_type) {
    Fault fault;
    fault.method = method;
    fault.path = path;
    fault.status = status;
    fault.body = std::move(body);
    fault.content_type = std::move(content_type);
    inject(std::move(fault));
}

void FakeService::clear_faults() {
    std::lock_guard guard(mutex_);
    faults_.clear();
}

// ---- Helpers under the lock ------------------------------------------------------

const FakeUser* FakeService::find_user_by_email(const std::string& email) const {
    // The find_* helpers expect the caller to hold mutex_; the pointers they return are valid only
    // while it is held, because a later add_* may reallocate the vector.
    for (const auto& u : users_) {
        if (u.email == email) return &u;
    }
    return nullptr;
}

const FakeUser* FakeService::find_user(const std::string& id) const {
    for (const auto& u : users_) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

const FakeProject* FakeService::find_project(const std::string& id) const {
    for (const auto& p : projects_) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// Writes the 401 itself, so callers only return on nullopt. A missing or non-Bearer header and an
// unknown token give "Unauthorized", while a known token past its exp gives "Token expired".
std::optional<FakeService::Session> FakeService::authorize(const httplib::Request& req, httplib::Response& res) {
    std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.rfind(prefix, 0) != 0) {
        reply_message(res, 401, "Unauthorized");
        return std::nullopt;
    }
    std::lock_guard guard(mutex_);
    auto it = bearer_tokens_.find(header.substr(prefix.size()));
    if (it == bearer_tokens_.end()) {
        reply_message(res, 401, "Unauthorized");
        return std::nullopt;
    }
    // The boundary second already counts as expired, the same rule bearer_owner applies.
    if (it->second.exp <= now_seconds()) {
        reply_message(res, 401, "Token expired");
        return std::nullopt;
    }
    return it->second;
}

// Caller holds mutex_. Issues a bearer and a refresh token bound to the user's first account (or
// an empty account id); the bearer goes in the JSON body and the refresh token in a cookie.
void FakeService::sign_in_reply_locked(httplib::Response& res, const FakeUser& user) {
    std::string account_id = user.accounts.empty() ? std::string() : user.accounts.front().id;
    std::string bearer = new_bearer_locked(user.id, account_id, config_.bearer_lifetime.count());
    std::string refresh = new_refresh_locked(user.id, account_id);
    nlohmann::ordered_json body{{"id", user.id}, {"token", bearer}};
    if (user.name) body["name"] = *user.name;
    body["email"] = user.email;
    if (user.avatar) body["avatar"] = *user.avatar;
    if (!user.accounts.empty()) {
        body["account_id"] = user.accounts.front().id;
        body["account_name"] = user.accounts.front().name;
    }
    // The refresh token travels only in this cookie, which on_refresh and on_switch later read
    // back.
    res.headers.emplace("Set-Cookie", "refresh_token=" + refresh + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000");
    reply_json(res, 200, body);
}

// ---- Session endpoints -------------------------------------------------------------

void FakeService::on_sign_in(const httplib::Request& req, httplib::Response& res) {
    // Validation order: malformed body gives 400, then bad credentials 401, then the two-factor
    // branch, then a full sign-in.
    auto body = json_body(req, res);
    if (!body) return;
    auto email = string_member(*body, "email");
    auto password = string_member(*body, "password");
    std::lock_guard guard(mutex_);
    const FakeUser* user = email ? find_user_by_email(*email) : nullptr;
    // An unknown email and a wrong password get the same message.
    if (user == nullptr || !password || user->password != *password) {
        reply_message(res, 401, "Invalid email or password");
        return;
    }
    // No session tokens are issued yet; the interim token is the only credential on_otp accepts to
    // finish the sign-in.
    if (user->two_factor) {
        std::string interim = make_jwt({{"sub", user->id}, {"purpose", "2fa"}, {"jti", ++counter_}});
        interim_tokens_[interim] = user->id;
        reply_json(res, 200, nlohmann::ordered_json{{"2fa_required", true}, {"token", interim}});
        return;
    }
    sign_in_reply_locked(res, *user);
}

// Finishes a two-factor sign-in: the interim token must be known and name an existing user before
// the code is checked.
void FakeService::on_otp(const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    auto code = string_member(*body, "code");
    auto jwt = string_member(*body, "jwt");
    std::lock_guard guard(mutex_);
    auto it = jwt ? interim_tokens_.find(*jwt) : interim_tokens_.end();
    const FakeUser* user = it == interim_tokens_.end() ? nullptr : find_user(it->second);
    if (user == nullptr) {
        reply_message(res, 401, "Verification session expired");
        return;
    }
    // A wrong code answers 400 but keeps the interim token, so the client can retry with the same
    // jwt.
    if (!code || *code != user->otp_code) {
        reply_message(res, 400, "Invalid verification code");
        return;
    }
    // Erased only on success, so each interim token completes exactly one sign-in.
    interim_tokens_.erase(it);
    sign_in_reply_locked(res, *user);
}

// The refresh token comes only from the cookie, never from the body; a missing or unknown cookie
// gives 401.
void FakeService::on_refresh(const httplib::Request& req, httplib::Response& res) {
    auto presented = cookie_value(req, "refresh_token");
    std::lock_guard guard(mutex_);
    auto it = presented ? refresh_tokens_.find(*presented) : refresh_tokens_.end();
    if (it == refresh_tokens_.end()) {
        reply_message(res, 401, "Invalid or expired refresh token");
        return;
    }
    // The session is copied out before any erase, because erasing invalidates the iterator it came
    // from.
    Session session = it->second;
    // With rotation on, the presented token stops working and its replacement arrives in a new
    // cookie; with rotation off, the same token can be presented again.
    if (config_.rotate_refresh_tokens) {
        refresh_tokens_.erase(it);
        std::string rotated = new_refresh_locked(session.user_id, session.account_id);
        res.headers.emplace("Set-Cookie", "refresh_token=" + rotated + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000");
    }
    std::string bearer = new_bearer_locked(session.user_id, session.account_id, config_.bearer_lifetime.count());
    reply_json(res, 200, nlohmann::ordered_json{{"token", bearer}});
}

// Checks run in order: bearer (401), then JSON body (400), then membership of the requested
// account (403).
void FakeService::on_switch(const httplib::Request& req, httplib::Response& res) {
    auto session = authorize(req, res);
    if (!session) return;
    auto body = json_body(req, res);
    if (!body) return;
    auto account = string_member(*body, "account");
    auto presented = cookie_value(req, "refresh_token");
    std::lock_guard guard(mutex_);
    const FakeUser* user = find_user(session->user_id);
    // Membership is checked against the user's account list, not against the account in the
    // current session.
    bool member = user && account &&
                  std::any_of(user->accounts.begin(), user->accounts.end(), [&](const FakeAccount& a) { return a.id == *account; });
    if (!member) {
        reply_message(res, 403, "Not a member of this account");
        return;
    }
    // The refresh token is rotated only when the cookie is present and known, and the new one is
    // bound to the new account; an unknown cookie is ignored and a bearer is still issued.
    if (presented) {
        auto it = refresh_tokens_.find(*presented);
        if (it != refresh_tokens_.end()) {
            refresh_tokens_.erase(it);
            std::string rotated = new_refresh_locked(session->user_id, *account);
            res.headers.emplace("Set-Cookie", "refresh_token=" + rotated + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000");
        }
    }
    // The new bearer carries the switched account, while the old bearer remains valid until its
    // own expiry.
    std::string bearer = new_bearer_locked(session->user_id, *account, config_.bearer_lifetime.count());
    reply_json(res, 200, nlohmann::ordered_json{{"token", bearer}});
}

// Reports the user seeded for the bearer's subject; a valid bearer whose user no longer exists
// gets 404.
void FakeService::on_user(const httplib::Request& req, httplib::Response& res) {
    auto session = authorize(req, res);
    if (!session) return;
    std::lock_guard guard(mutex_);
    const FakeUser* user = find_user(session->user_id);
    if (user == nullptr) {
        reply_message(res, 404, "User not found");
        return;
    }
    nlohmann::ordered_json data{{"id", user->id}};
    if (user->name) data["name"] = *user->name;
    data["email"] = user->email;
    if (user->avatar) data["avatar"] = *user->avatar;
    // Taken from the session rather than the user's first account, so after on_switch this reports
    // the switched account.
    data["account_id"] = session->account_id;
    auto accounts = nlohmann::ordered_json::array();
    for (const auto& a : user->accounts) {
        nlohmann::ordered_json entry{{"id", a.id}, {"name", a.name}};
        if (a.permission) entry["permission"] = *a.permission;
        accounts.push_back(entry);
    }
    data["accounts"] = accounts;
    reply_json(res, 200, nlohmann::ordered_json{{"data", data}});
}

// Any valid bearer sees every seeded project, whatever its user or account.
void FakeService::on_projects(const httplib::Request& req, httplib::Response& res) {
    if (!authorize(req, res)) return;
    std::lock_guard guard(mutex_);
    auto list = nlohmann::ordered_json::array();
    for (const auto& p : projects_) {
        nlohmann::ordered_json entry{{"id", p.id}};
        if (p.name) entry["name"] = *p.name;
        if (p.account_name) entry["account_name"] = *p.account_name;
        // The permission object appears only when has_permission is set, and role and edit inside
        // it are each optional, so it can be empty.
        if (p.has_permission) {
            nlohmann::ordered_json permission = nlohmann::ordered_json::object();
            if (p.role) permission["role"] = *p.role;
            if (p.edit) permission["edit"] = *p.edit;
            entry["permission"] = permission;
        }
        list.push_back(entry);
    }
    reply_json(res, 200, nlohmann::ordered_json{{"data", list}});
}

// Accepts either a "Basic " header carrying a seeded API key compared verbatim (no base64
// decoding) or a valid bearer.
void FakeService::on_auth_check(const httplib::Request& req, httplib::Response& res) {
    std::string header = req.get_header_value("Authorization");
    bool key_ok = false;
    {
        std::lock_guard guard(mutex_);
        // The lock is scoped so it is released before authorize, which takes mutex_ itself.
        key_ok = header.rfind("Basic ", 0) == 0 && api_keys_.count(header.substr(6)) > 0;
    }
    // authorize writes the 401 only when the API key check has already failed.
    if (!key_ok && !authorize(req, res)) return;
    std::lock_guard guard(mutex_);
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    if (config_.min_agent_version) data["min_agent_version"] = *config_.min_agent_version;
    reply_json(res, 200, nlohmann::ordered_json{{"data", data}});
}

// Needs no authentication; min_version is included only when it is configured.
void FakeService::on_agent_version(const httplib::Request&, httplib::Response& res) {
    std::lock_guard guard(mutex_);
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    if (config_.min_version) data["min_version"] = *config_.min_version;
    reply_json(res, 200, nlohmann::ordered_json{{"data", data}});
}

// Reached through the catch-all routes, so unknown paths are recorded and can carry faults before
// this 404.
void FakeService::on_not_found(const httplib::Request&, httplib::Response& res) { reply_message(res, 404, "Not found"); }

// ---- Demo data -----------------------------------------------------------------------

void FakeService::seed_demo_data() {
    // Each add_* call takes the lock on its own, so the config update at the end locks separately.
    add_user(FakeUser{.id = "user-demo",
                      .email = "demo@vantaclip.test",
                      .password = "demo",
                      .name = "Demo User",
                      .avatar = std::nullopt,
                      .accounts = {{"acc-studio", "Demo Studio", "admin"}, {"acc-agency", "Demo Agency", "member"}}});
    add_user(FakeUser{.id = "user-2fa",
                      .email = "2fa@vantaclip.test",
                      .password = "demo",
                      .name = "Second Factor",
                      .two_factor = true,
                      .otp_code = "123456",
                      .accounts = {{"acc-studio", "Demo Studio", "member"}}});
    add_project(FakeProject{.id = "proj-demo", .name = "Demo Project", .role = "owner", .edit = true});
    add_project(FakeProject{.id = "proj-review", .name = "Client Review", .role = "viewer", .edit = false});
    add_project(FakeProject{.id = "proj-agency", .name = std::nullopt, .account_name = "Demo Agency", .role = "editor", .edit = true});
    // Deterministic 256 KiB content: byte i is (i*31+7) mod 256, so bytes 0, 1 and 9 are 7, 38 and
    // 30; the second media and the proxy reuse prefixes of it.
    std::string clip(256 * 1024, '\0');
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>((i * 31 + 7) % 256);
    add_media(FakeMedia{.id = "3f0c2a4e-0000-4000-8000-000000000001",
                        .project_id = "proj-demo",
                        .filename = "interview.mov",
                        .content = clip,
                        .proxy_filename = "interview_proxy.mp4",
                        .proxy_content = clip.substr(0, 64 * 1024),
                        .metadata = {{"size", clip.size()}}});
    add_media(FakeMedia{.id = "3f0c2a4e-0000-4000-8000-000000000002",
                        .project_id = "proj-demo",
                        .filename = "b-roll.mp4",
                        .content = clip.substr(0, 128 * 1024),
                        .created_at = "2024-06-12T08:30:00+02:00"});
    add_share(FakeShare{.token = "demo-share",
                        .media_ids = {"3f0c2a4e-0000-4000-8000-000000000001", "3f0c2a4e-0000-4000-8000-000000000002"},
                        .email = "demo@vantaclip.test"});
    add_api_key("key-demo");
    // The config is written under the lock because handlers read it while holding mutex_.
    std::lock_guard guard(mutex_);
    config_.min_agent_version = "0.1.0";
    config_.min_version = "0.1.0";
}

}  // namespace test_support
