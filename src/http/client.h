#pragma once
// The one HTTP client of the application, on libcurl. Every service call,
// part upload and download goes through it.
//
// - A total time-out per client bounds each request from sending to the end
//   of the body, redirects included. Long transfers (downloads) use no total
//   time-out but a connect time-out and a stall limit instead.
// - An optional cookie jar per client; it adds nothing to a request that
//   carries its own "Cookie" header. (libcurl's cookie engine would add its
//   cookies beside such a header, hence a jar of our own.)
// - Redirects are followed here, not by libcurl, so that each hop is checked:
//   http and https only, at most ten hops, and "Authorization" and "Cookie"
//   are dropped when a hop leads to another origin (scheme, host, port). A
//   request that carries credentials in itself (a password, a second-factor
//   code, a refresh token) is not sent to another origin at all: such a
//   redirect fails the request (Request::same_origin_redirects_only). A 303 (and
//   a 301/302 after a POST) becomes a GET without body or "Content-Type";
//   libcurl would keep our "Content-Type" and a custom method on that GET,
//   and the jar's cookies are picked again for each hop.
// - Certificates are always checked. Header values with CR, LF or other
//   control characters are refused before anything is sent.
// - Bodies go out with their exact Content-Length (never chunked) and without
//   waiting for "100 Continue"; a file body is read from disk as it is sent,
//   and can be rewound, so libcurl can send it again on a fresh connection
//   when a reused one turns out to be dead.
// - Every request names the application in its "User-Agent" (kUserAgent);
//   some CDNs and firewalls refuse requests without one.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/cookie_jar.h"
#include "http/headers.h"
#include "http/status.h"
#include "util/result.h"
#include "util/stop_signal.h"

namespace http {

// "VantaClip-Agent/0.1.13": the build's version.
inline constexpr const char* kUserAgent = "VantaClip-Agent/" VANTACLIP_VERSION;

// Calls curl_global_init once for the process. Client construction calls it
// too; the program's start calls it early, before any other thread exists.
void global_init();

struct ClientOptions {
    // From sending to the end of the body, redirects included; zero: none.
    std::chrono::milliseconds timeout{std::chrono::seconds(300)};
    bool cookie_store = false;
    int max_redirects = 10;
    // Time to set up each connection; zero: libcurl's default.
    std::chrono::milliseconds connect_timeout{0};
    // A transfer during which no byte moves (either way) for this long fails
    // as timed out; zero: no such check. libcurl measures it in whole seconds
    // (rounded up) over its few-second speed average.
    std::chrono::milliseconds stall_timeout{0};
    // Largest piece of a body handed over at once; zero: libcurl's default
    // (16 KiB). Large downloads use more, for fewer writes and callbacks.
    std::size_t receive_buffer_size = 0;
    // The application's stop: once raised, every request of this client
    // ends as an Aborted send failure, before it is sent or while it runs
    // (within about a second, also while nothing moves). None: no such stop.
    std::shared_ptr<const util::StopSignal> stop;
};

// A request body read from a byte range of a file while it is sent.
struct FileBody {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // A file the caller holds open, read instead of opening `path` (which
    // then only names it): every part of an upload comes from one file,
    // whatever is renamed over its path meanwhile. Borrowed: it stays open
    // until the request returns.
    int fd = -1;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::variant<std::monostate, std::string, FileBody> body;
    // A redirect to another origin fails the request instead of being
    // followed: for requests whose body or cookie is a credential.
    bool same_origin_redirects_only = false;

    static Request get(std::string url);
    static Request post(std::string url);
    static Request put(std::string url);

    Request& header(std::string name, std::string value);
    Request& bearer(std::string_view token);
    // A compact JSON body with "Content-Type: application/json".
    Request& json(const nlohmann::ordered_json& value);
    Request& bytes(std::string data);
    Request& file(FileBody file_body);
    // Sets same_origin_redirects_only.
    Request& redirects_within_origin_only();
};

struct Response {
    int status = 0;
    Headers headers;
    std::string body;
    std::string url;  // the URL that answered, after redirects

    bool is_success() const { return http::is_success(status); }
    // "404 Not Found", from our own table.
    std::string status_text() const { return http::status_text(status); }
    // The body as UTF-8 text, invalid sequences replaced by U+FFFD.
    std::string text() const;
};

struct ResponseHead {
    int status = 0;
    Headers headers;
    std::string url;
    std::optional<std::uint64_t> content_length;
};

struct SendError {
    enum class Kind {
        TimedOut,          // the total or connect time-out ran out, or the transfer stalled
        ConnectionFailed,  // no connection: name resolution, refused, TLS handshake
        ConnectionLost,    // the connection broke mid-exchange: reset, closed early, dead reused connection
        Aborted,           // a callback of the caller, or the client's stop signal, ended it
        Other,             // anything else: bad URL or header, ...
    };
    Kind kind = Kind::Other;
    std::string message;
    // True when the response head had arrived before the failure.
    bool after_head = false;

    bool is_timeout() const { return kind == Kind::TimedOut; }
    bool is_connect() const { return kind == Kind::ConnectionFailed; }
    bool is_connection_lost() const { return kind == Kind::ConnectionLost; }
    util::Error to_error() const {
        switch (kind) {
            case Kind::TimedOut: return util::Error(util::ErrorKind::timeout, message);
            case Kind::ConnectionFailed: return util::Error(util::ErrorKind::connect, message);
            case Kind::ConnectionLost: return util::Error(util::ErrorKind::connection_lost, message);
            case Kind::Aborted: return util::Error(util::ErrorKind::cancelled, message);
            case Kind::Other: break;
        }
        return util::Error(message);
    }
};

// A request the application's stop ended before it was sent (or before its
// answer came): kind Aborted.
SendError stopped_error(std::string_view url);

template <class T>
using SendResult = std::expected<T, SendError>;

struct TransferProgress {
    std::uint64_t uploaded = 0;
    std::uint64_t upload_total = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t download_total = 0;
};

// Called often while a transfer runs (also while nothing moves); answering
// false stops the transfer with SendError::Kind::Aborted.
using ProgressCallback = std::function<bool(const TransferProgress&)>;

// Receives a response as it arrives. on_head is called once with the final
// response's head (not for redirects), then on_data for each piece of the
// body; either answering false stops the transfer (Kind::Aborted).
struct StreamHandler {
    std::function<bool(const ResponseHead&)> on_head;
    std::function<bool(std::string_view)> on_data;
    ProgressCallback on_progress;
};

class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and reads the whole body into memory.
    SendResult<Response> send(const Request& request, const ProgressCallback& progress = {}) const;
    // Sends the request and hands the body to the handler as it arrives.
    SendResult<ResponseHead> send_streaming(const Request& request, const StreamHandler& handler) const;

    const ClientOptions& options() const { return options_; }
    // The client's cookie jar, or nullptr without a cookie store.
    const std::shared_ptr<CookieJar>& cookie_jar() const { return cookie_jar_; }

private:
    struct Pool;

    ClientOptions options_;
    std::shared_ptr<CookieJar> cookie_jar_;
    std::unique_ptr<Pool> pool_;
};

// A reply body that the JSON record reader refused; the error reads
// "error decoding response body: ..." like every decoding failure.
util::Error decoding_error(const util::Error& reader_error);

}  // namespace http
