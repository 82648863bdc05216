/*
 * Sends HTTP requests through pooled libcurl easy handles, one libcurl transfer per hop.
 * send_streaming checks the headers once, then loops: for each hop it checks the stop signal and
 * the remaining deadline, takes a handle, points libcurl's callbacks at a stack Transfer,
 * performs, and then returns the final head or rewrites the request for the redirect. The
 * callbacks share state only through that Transfer, which records the head, the redirect decision
 * and what ended the transfer. send wraps send_streaming and collects the body into a string.
 */
#include "http/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "http/url.h"
#include "util/file_descriptor.h"
#include "util/text.h"

namespace http {

// call_once runs curl_global_init at most once however many clients are built, even when several
// threads reach it together.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- Request ---------------------------------------------------------------

Request Request::get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request Request::post(std::string url) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    return r;
}

Request Request::put(std::string url) {
    Request r;
    r.method = "PUT";
    r.url = std::move(url);
    return r;
}

// header adds, so repeating a name keeps every value; bearer and json use set, which replaces an
// earlier value of that name.
Request& Request::header(std::string name, std::string value) {
    headers.add(std::move(name), std::move(value));
    return *this;
}

Request& Request::bearer(std::string_view token) {
    headers.set("Authorization", "Bearer " + std::string(token));
    return *this;
}

Request& Request::json(const nlohmann::ordered_json& value) {
    headers.set("Content-Type", "application/json");
    // dump() without an indent gives the compact one-line form.
    body = value.dump();
    return *this;
}

Request& Request::bytes(std::string data) {
    body = std::move(data);
    return *this;
}

Request& Request::file(FileBody file_body) {
    body = std::move(file_body);
    return *this;
}

Request& Request::redirects_within_origin_only() {
    same_origin_redirects_only = true;
    return *this;
}

std::string Response::text() const { return util::text::to_utf8_lossy(body); }

util::Error decoding_error(const util::Error& reader_error) {
    return util::Error("error decoding response body: " + reader_error.message);
}

// ---- Handle pool -----------------------------------------------------------

// Idle easy handles keep their connections open between requests, so the
// parts of an upload and the calls of one operation reuse one connection.
struct Client::Pool {
    std::mutex mutex;
    std::vector<CURL*> idle;

    ~Pool() {
        for (CURL* h : idle) curl_easy_cleanup(h);
    }
    // Hands out the most recently released handle, holding the lock only around the vector;
    // curl_easy_init runs unlocked and may return null, which send_streaming reports as an error.
    CURL* acquire() {
        {
            std::lock_guard guard(mutex);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }
    void release(CURL* h) {
        // The reset drops every option of the previous request, including callback pointers into
        // its finished Transfer, while the handle keeps its open connections for the next request.
        curl_easy_reset(h);
        std::lock_guard guard(mutex);
        // At most eight idle handles are kept; a further released handle is cleaned up, closing
        // its connections.
        if (idle.size() < 8) {
            idle.push_back(h);
            return;
        }
        curl_easy_cleanup(h);
    }
};

// The jar exists only with cookie_store, so cookie_jar_ stays null otherwise and transfers skip
// both storing and sending cookies.
Client::Client(ClientOptions options) : options_(options), pool_(std::make_unique<Pool>()) {
    global_init();
    if (options_.cookie_store) cookie_jar_ = std::make_shared<CookieJar>();
}

Client::~Client() = default;

// ---- One transfer ----------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Header names may use only letters, digits and this punctuation; a space, a colon or any byte
// outside ASCII fails.
bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Reports the first problem in entry order; values may hold a tab but no other control byte, so
// "a\r\nX-Other: b" is refused and can never become a second header line.
std::optional<std::string> invalid_header(const Headers& headers) {
    for (const auto& [name, value] : headers.entries()) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return is_token_char(static_cast<unsigned char>(c));
            })) {
            return "invalid header name";
        }
        for (unsigned char c : value) {
            if ((c < 0x20 && c != '\t') || c == 0x7F) return "invalid header value for \"" + name + "\"";
        }
    }
    return std::nullopt;
}

// Only these statuses are followed; any other 3xx, such as 304, comes back as the final head.
bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// fd is either borrowed from the caller or owned through opened. offset and remaining move
// together in on_read_body, and on_seek_body resets both.
struct FileSource {
    int fd = -1;
    util::FileDescriptor opened;  // the file when opened here (not the caller's)
    std::uint64_t start = 0;   // where the body begins in the file
    std::uint64_t length = 0;  // the body's length
    std::uint64_t offset = 0;  // the next byte to send
    std::uint64_t remaining = 0;
    // Set when a read returns nothing before the whole length was sent, so the error names the
    // file rather than libcurl's abort.
    bool short_file = false;
};

// State of one hop (one request and its response).
struct Transfer {
    CURL* handle = nullptr;
    const StreamHandler* handler = nullptr;
    CookieJar* jar = nullptr;
    const UrlParts* url = nullptr;
    bool follow_redirects = true;

    // Filled when the final head ends; status stays 0 when the transfer fails before any head.
    int status = 0;
    Headers headers;
    bool head_done = false;
    bool is_redirect = false;
    // aborted is set whenever a callback refuses; stopped is set besides it only for the stop
    // signal, which selects the message.
    bool aborted = false;
    const util::StopSignal* stop = nullptr;
    bool stopped = false;  // ended by the stop signal
    FileSource* file = nullptr;
};

// Rejects empty text, trailing characters ("12a") and values beyond 64 bits, so a malformed
// Content-Length leaves content_length empty.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// The fields of the response head libcurl has just read, in arrival order
// and with every value of a repeated name (folded lines already joined).
Headers response_headers(CURL* h) {
    // Request index -1 selects the latest request's head, and CURLH_HEADER selects its ordinary
    // fields rather than trailers.
    Headers headers;
    struct curl_header* field = nullptr;
    while ((field = curl_easy_nextheader(h, CURLH_HEADER, -1, field)) != nullptr) headers.add(field->name, field->value);
    return headers;
}

// libcurl keeps the head's fields itself; only the blank line that ends a
// head matters here.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Returning the full length passes each line on; a shorter return would make libcurl fail the
    // transfer.
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim (1xx) head is dropped.
    if (status >= 100 && status < 200) return size * count;
    t->status = static_cast<int>(status);
    t->headers = response_headers(t->handle);
    t->head_done = true;
    if (t->jar && t->url) {
        // Cookies are stored for every head, redirects included, so a cookie set by a redirect
        // answer goes with the next hop.
        for (const auto& value : t->headers.get_all("Set-Cookie")) t->jar->store(value, *t->url);
    }
    // A redirect status without a Location, or any redirect while following is off, is treated as
    // final and reaches on_head.
    t->is_redirect = t->follow_redirects && is_redirect_status(t->status) && t->headers.contains("Location");
    if (!t->is_redirect && t->handler && t->handler->on_head) {
        ResponseHead head;
        head.status = t->status;
        head.headers = t->headers;
        if (auto length = t->headers.get("Content-Length")) head.content_length = parse_u64(*length);
        // Returning 0 makes libcurl end the transfer with a write error; aborted lets
        // send_streaming report Aborted instead.
        if (!t->handler->on_head(head)) {
            t->aborted = true;
            return 0;
        }
    }
    return size * count;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Bodies of redirect answers are read and dropped, so on_data sees only the final response.
    if (t->is_redirect) return size * count;
    if (t->handler && t->handler->on_data && !t->handler->on_data(std::string_view(data, size * count))) {
        t->aborted = true;
        return 0;
    }
    return size * count;
}

size_t on_read_body(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    FileSource* f = t->file;
    // The read is capped by both libcurl's buffer and the bytes left; 0 tells libcurl the body is
    // complete.
    std::size_t want = std::min<std::uint64_t>(size * count, f->remaining);
    if (want == 0) return 0;
    ssize_t n;
    do {
        // pread reads at an explicit offset and leaves the descriptor's own position alone, which
        // matters for a caller's descriptor; an interrupted read is retried.
        n = ::pread(f->fd, buffer, want, static_cast<off_t>(f->offset));
    } while (n < 0 && errno == EINTR);
    // 0 means the file shrank since fstat and a negative count is an error; both abort the upload.
    if (n <= 0) {
        f->short_file = true;
        return CURL_READFUNC_ABORT;
    }
    f->offset += static_cast<std::uint64_t>(n);
    f->remaining -= static_cast<std::uint64_t>(n);
    return static_cast<size_t>(n);
}

// libcurl rewinds the body to send it again, for instance when a reused
// connection turns out to have been closed by the server meanwhile.
int on_seek_body(void* user, curl_off_t offset, int origin) {
    FileSource* f = static_cast<Transfer*>(user)->file;
    // Offsets count from the body's start: with start 1000 and length 500, a seek to 200 sets
    // offset 1200 and remaining 300; a seek to 500 (the end) is allowed.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > f->length) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    f->offset = f->start + static_cast<std::uint64_t>(offset);
    f->remaining = f->length - static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    // The stop signal is checked before the handler, so it ends transfers even when no progress
    // callback is given; a non-zero return makes libcurl abort.
    if (t->stop != nullptr && t->stop->raised()) {
        t->aborted = true;
        t->stopped = true;
        return 1;
    }
    if (!t->handler || !t->handler->on_progress) return 0;
    TransferProgress p;
    p.downloaded = static_cast<std::uint64_t>(dlnow);
    p.download_total = static_cast<std::uint64_t>(dltotal);
    p.uploaded = static_cast<std::uint64_t>(ulnow);
    p.upload_total = static_cast<std::uint64_t>(ultotal);
    if (!t->handler->on_progress(p)) {
        t->aborted = true;
        return 1;
    }
    return 0;
}

// Any code not listed here is classed as Other.
SendError::Kind classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return SendError::Kind::TimedOut;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return SendError::Kind::ConnectionFailed;
        // The connection broke while the exchange ran: reset by the peer,
        // closed before the reply was whole, or a reused connection found
        // dead with a body that could not be sent again.
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_FAIL_REWIND:
            return SendError::Kind::ConnectionLost;
        default:
            return SendError::Kind::Other;
    }
}

// A time-out of a transfer that had its connection and ran out neither its
// total time nor its connect time: the stall limit ended it.
bool stalled(CURL* h, const ClientOptions& options, bool has_deadline, Clock::time_point deadline) {
    // No stall limit, or a passed total deadline, means a genuine total time-out.
    if (options.stall_timeout.count() <= 0 || (has_deadline && Clock::now() >= deadline)) return false;
    long new_connections = 0;
    curl_off_t connected_after = 0;
    // Zero new connections means a reused one, and a connect time above zero means a new one
    // completed; either way connecting was over, so the low-speed check fired rather than the
    // connect time-out.
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &new_connections);
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected_after);
    return new_connections == 0 || connected_after > 0;  // a reused connection, or a new one made
}

SendError make_error(SendError::Kind kind, std::string_view url, std::string_view detail, bool after_head) {
    SendError e;
    e.kind = kind;
    e.after_head = after_head;
    e.message = std::string(after_head ? "error reading response body from url (" : "error sending request for url (") +
                redact_url(url) + "): " + std::string(detail);
    return e;
}

constexpr std::string_view kStoppedDetail = "given up: the application is stopping";

}  // namespace

// after_head is false, so the message uses the "error sending request" wording.
SendError stopped_error(std::string_view url) { return make_error(SendError::Kind::Aborted, url, kStoppedDetail, false); }

namespace {

// The next request after a redirect answer, as browsers and common HTTP
// clients do it: 303 (and 301/302 after a POST) turn into a GET without body.
void adapt_for_redirect(Request& next, int status) {
    // POST after 302 becomes a GET without a body; PUT after 302 keeps its method and body; HEAD
    // after 303 stays HEAD.
    bool to_get = (status == 303 && next.method != "HEAD") || ((status == 301 || status == 302) && next.method == "POST");
    if (to_get) {
        next.method = "GET";
        next.body = std::monostate{};
        next.headers.remove("Content-Type");
        next.headers.remove("Content-Length");
    }
}

}  // namespace

SendResult<ResponseHead> Client::send_streaming(const Request& original, const StreamHandler& handler) const {
    // The deadline is fixed before the loop, so redirects share one budget: with 300 s and a first
    // hop of 100 s, the second hop gets 200000 ms.
    const bool has_deadline = options_.timeout.count() > 0;
    auto deadline = Clock::now() + options_.timeout;
    // A copy, since redirects rewrite its method, body, headers and URL.
    Request request = original;
    // Checked once; later hops only remove headers or change the URL.
    if (auto problem = invalid_header(request.headers)) {
        return std::unexpected(make_error(SendError::Kind::Other, request.url, *problem, false));
    }

    // hop counts the redirects already followed.
    for (int hop = 0;; ++hop) {
        auto url = parse_url(request.url);
        if (!url) {
            return std::unexpected(
                make_error(SendError::Kind::Other, request.url, "invalid URL, or a scheme other than http or https", false));
        }

        if (options_.stop && options_.stop->raised()) {
            return std::unexpected(stopped_error(request.url));
        }
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (has_deadline && remaining.count() <= 0) {
            return std::unexpected(make_error(SendError::Kind::TimedOut, request.url, "operation timed out", false));
        }

        // The handle may be null when curl_easy_init fails.
        CURL* h = pool_->acquire();
        if (h == nullptr) {
            return std::unexpected(make_error(SendError::Kind::Other, request.url, "could not create a transfer", false));
        }
        // Release returns the handle on every exit from this iteration, error returns included,
        // before the next hop acquires one.
        struct Release {
            Pool* pool;
            CURL* h;
            ~Release() { pool->release(h); }
        } release{pool_.get(), h};

        // Lives on this iteration's stack; libcurl uses its address only inside curl_easy_perform,
        // and the pool's reset clears those pointers.
        Transfer t;
        t.handle = h;
        t.handler = &handler;
        t.jar = cookie_jar_.get();
        t.url = &*url;
        // With max_redirects zero, a redirect answer is returned as the final head.
        t.follow_redirects = options_.max_redirects > 0;
        t.stop = options_.stop.get();

        // libcurl writes its error text here during perform; the buffer lives until this hop's
        // error is built.
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // libcurl never follows Location itself; the loop below does, hop by hop.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Each hop gets only what remains of the total; 0 tells libcurl to apply no limit.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, has_deadline ? static_cast<long>(remaining.count()) : 0L);
        if (options_.connect_timeout.count() > 0) {
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
        }
        if (options_.receive_buffer_size > 0) {
            curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(options_.receive_buffer_size));
        }
        if (options_.stall_timeout.count() > 0) {
            // Below one byte a second for the whole limit (whole seconds):
            // nothing moves.
            auto seconds = (options_.stall_timeout.count() + 999) / 1000;
            // Rounding up, a stall_timeout of 1500 ms becomes (1500 + 999) / 1000 = 2 seconds.
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
        }
        curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

        // Per-hop additions go into this copy; request.headers, which carries on to the next hop,
        // stays without them.
        Headers headers = request.headers;
        if (cookie_jar_ && !headers.contains("Cookie")) {
            // The jar is asked with this hop's URL, so each hop gets the cookies matching it.
            if (auto cookie = cookie_jar_->header_for(*url)) headers.add("Cookie", *cookie);
        }
        // Never wait for "100 Continue" before sending a body.
        headers.set("Expect", "");

        FileSource file;
        if (const auto* bytes = std::get_if<std::string>(&request.body)) {
            // POSTFIELDS points into request.body, which outlives perform; the explicit size sends
            // bytes containing zeros whole.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes->data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
            if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            // libcurl would otherwise label the bytes as a form.
            if (!headers.contains("Content-Type")) headers.set("Content-Type", "");
        } else if (const auto* fb = std::get_if<FileBody>(&request.body)) {
            // A caller's descriptor is borrowed; otherwise the file opened here is owned by
            // file.opened and closed when this iteration ends.
            if (fb->fd >= 0) {
                file.fd = fb->fd;
            } else {
                file.opened = util::FileDescriptor(::open(fb->path.c_str(), O_RDONLY | O_CLOEXEC));
                file.fd = file.opened.get();
            }
            struct stat st{};
            if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
                return std::unexpected(make_error(SendError::Kind::Other, request.url,
                                                  "cannot open the body file: " + std::string(std::strerror(errno)), false));
            }
            // The range must fit the file as it is now: with a 1000-byte file, offset 800 and
            // length 300 need 1100 bytes and are refused.
            if (static_cast<std::uint64_t>(st.st_size) < fb->offset + fb->length) {
                return std::unexpected(
                    make_error(SendError::Kind::Other, request.url, "the body file is shorter than the body", false));
            }
            file.start = fb->offset;
            file.length = fb->length;
            file.offset = fb->offset;
            file.remaining = fb->length;
            t.file = &file;
            // UPLOAD with a known size sends a PUT with an exact Content-Length; any other method
            // replaces PUT as a custom method.
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fb->length));
            curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read_body);
            curl_easy_setopt(h, CURLOPT_READDATA, &t);
            curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek_body);
            curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
            if (request.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else if (request.method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
            // Empty post fields make a body-less POST, PUT or PATCH carry "Content-Length: 0".
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (!headers.contains("Content-Type")) headers.set("Content-Type", "");
        } else {
            // Other methods, such as DELETE, go out without a body.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        struct curl_slist* list = nullptr;
        // For example, an empty Expect gives "Expect:", which suppresses libcurl's own, while an
        // empty "X-Empty" gives "X-Empty;", which libcurl sends as "X-Empty:" with no value.
        for (const auto& [name, value] : headers.entries()) {
            // "Name:" removes a header libcurl would add; "Name;" sends it empty.
            std::string line = value.empty() && (iequals(name, "Expect") || iequals(name, "Content-Type"))
                                   ? name + ":"
                                   : (value.empty() ? name + ";" : name + ": " + value);
            list = curl_slist_append(list, line.c_str());
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        CURLcode code = curl_easy_perform(h);
        // The list is needed only during perform, so it is freed right after.
        curl_slist_free_all(list);

        if (code != CURLE_OK) {
            // A time-out that stalled() cannot attribute to the stall limit falls through to
            // classify as a plain TimedOut with libcurl's message.
            if (code == CURLE_OPERATION_TIMEDOUT && stalled(h, options_, has_deadline, deadline)) {
                return std::unexpected(make_error(
                    SendError::Kind::TimedOut, request.url,
                    fmt::format("no data moved for {} ms", options_.stall_timeout.count()), t.head_done));
            }
            if (t.aborted) {
                return std::unexpected(make_error(SendError::Kind::Aborted, request.url,
                                                  t.stopped ? kStoppedDetail : "transfer stopped by the caller",
                                                  t.head_done));
            }
            std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
            // A short file overrides libcurl's generic abort text.
            if (file.short_file) detail = "the body file ended before its announced length";
            return std::unexpected(make_error(classify(code), request.url, detail, t.head_done));
        }

        // The final answer, including a redirect status that is not followed, ends the loop.
        if (!t.is_redirect) {
            ResponseHead head;
            head.status = t.status;
            head.headers = std::move(t.headers);
            head.url = request.url;
            if (auto length = head.headers.get("Content-Length")) head.content_length = parse_u64(*length);
            return head;
        }

        // With max_redirects 10, ten redirects are followed; the eleventh, on hop 10, fails.
        if (hop + 1 > options_.max_redirects) {
            return std::unexpected(make_error(SendError::Kind::Other, request.url, "too many redirects", false));
        }
        char* location = nullptr;
        // libcurl resolves Location against the current URL even with following off; the string
        // belongs to the handle, so it is copied before the handle is released.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr) {
            return std::unexpected(make_error(SendError::Kind::Other, request.url, "redirect without a usable location", false));
        }
        std::string next_url = location;
        auto next = parse_url(next_url);
        if (!next) {
            return std::unexpected(
                make_error(SendError::Kind::Other, request.url, "redirect to a URL that is not http or https", false));
        }
        // The credential headers are removed from request.headers itself, so they stay gone for
        // every later hop, even one that returns to the first origin.
        if (!same_origin(*next, *url)) {
            if (request.same_origin_redirects_only) {
                return std::unexpected(make_error(
                    SendError::Kind::Other, request.url,
                    fmt::format("the service redirected the request to another address ({}) and it was not followed, "
                                "as the request carries credentials",
                                origin_text(*next)),
                    false));
            }
            // Credentials meant for one origin never travel to another.
            request.headers.remove("Authorization");
            request.headers.remove("Cookie");
            request.headers.remove("Proxy-Authorization");
        }
        // Uses this hop's status; any method change comes after the credential removal.
        adapt_for_redirect(request, t.status);
        request.url = std::move(next_url);
    }
}

SendResult<Response> Client::send(const Request& request, const ProgressCallback& progress) const {
    Response response;
    StreamHandler handler;
    // Bodies of redirect answers never reach this, since on_body_data drops them.
    handler.on_data = [&](std::string_view piece) {
        response.body.append(piece);
        return true;
    };
    handler.on_progress = progress;
    // No on_head is set, so any final status, 4xx and 5xx included, returns as a Response; callers
    // check is_success.
    auto head = send_streaming(request, handler);
    if (!head) return std::unexpected(head.error());
    response.status = head->status;
    response.headers = std::move(head->headers);
    response.url = std::move(head->url);
    return response;
}

}  // namespace http
