/*
 * Exercises the HTTP client and its URL helpers against servers on the loopback interface.
 * LocalServer wraps an httplib server on a free port, runs it on its own thread and records the
 * request count and the last request, so tests can check what actually went over the wire.
 * RawServer hands accepted sockets to a function the test writes, for exchanges the library cannot
 * produce. Helper tests cover status text, percent encoding, URL joining, redaction and origin
 * comparison, while client tests cover headers, bodies, resending on a dead connection, failure
 * kinds, stall limits, redirects, the cookie jar and streaming.
 */
#include "http/client.h"
#include "http/url.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <fstream>
#include <thread>

#include "eventually.h"
#include "pattern_bytes.h"
#include "temp_dir.h"

namespace {

// A small local server whose handlers each test sets; it records the last
// request it saw.
class LocalServer {
public:
    // Binds first so the port is known before the server thread starts, then waits until the
    // server reports running; if it never does, the process aborts rather than letting tests hit a
    // closed port.
    LocalServer() {
        // Recorded before the response is written, so a test that has its
        // answer also sees the request here.
        server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            // Handlers run on server threads while tests read on the main thread, so the count and
            // the copy share this mutex.
            std::lock_guard guard(mutex_);
            ++requests_;
            last_ = req;
        });
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        if (!test_support::eventually([&] { return server_.is_running(); })) std::abort();
    }
    // stopping_ is set before stop() so handlers that wait in loops see it and return; otherwise
    // join() would wait out their bounds, up to 6000 × 20 ms = 120 s for the slow handler.
    ~LocalServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    httplib::Server& server() { return server_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }
    int requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    // Returns a copy taken under the lock, so the caller keeps it even as later requests overwrite
    // last_.
    httplib::Request last() {
        std::lock_guard guard(mutex_);
        return last_;
    }
    bool stopping() const { return stopping_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int requests_ = 0;
    httplib::Request last_;
    // Atomic because handler threads poll it while the destructor writes it on the test thread.
    std::atomic<bool> stopping_{false};
};

// A loopback port that nothing listens on.
int unused_port() {
    // Binding to port 0 lets the system choose a free port; the socket is closed without listen(),
    // so a connection to the returned number is expected to be refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Writes each request header as "Name: value" on its own line, so tests can search the body for
// the headers the client sent.
void echo_headers(const httplib::Request& req, httplib::Response& res) {
    std::string out;
    for (const auto& [name, value] : req.headers) out += name + ": " + value + "\n";
    res.set_content(out, "text/plain");
}

// A loopback listener whose connections a test serves by hand, for exchanges
// that an HTTP server library does not produce (closing a kept-alive
// connection right after reading a request).
class RawServer {
public:
    // Binds port 0 on loopback, listens with a backlog of 4, reads back the chosen port, then runs
    // serve on its own thread with this object so serve can accept and answer connections.
    explicit RawServer(std::function<void(RawServer&)> serve) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, serve = std::move(serve)] { serve(*this); });
    }
    // Shutting down the listener makes a blocked accept() return an error, so a serve function
    // still waiting for a connection ends and join() can return; serve must therefore check for a
    // negative descriptor.
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int accept() { return ::accept(listener_, nullptr, nullptr); }

    // Reads one request with its Content-Length body; its body, or none when
    // the connection ends first.
    static std::optional<std::string> read_request(int fd) {
        std::string data;
        char buffer[64 * 1024];
        auto receive = [&] {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
            return n > 0;
        };
        std::size_t head_end;
        // Receives until the blank line that ends the head; a connection that closes or fails
        // before that yields nullopt.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!receive()) return std::nullopt;
        }
        std::string head = data.substr(0, head_end);
        // A lowercased copy of the head lets the search below ignore the header's case.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto field = head.find("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:", and stoul skips the spaces before the number;
        // a head without the field means a body of 0 bytes.
        std::size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 17));
        while (data.size() < head_end + 4 + length) {
            if (!receive()) return std::nullopt;
        }
        // Bytes received past the body are dropped, so each call handles exactly one request.
        return data.substr(head_end + 4, length);
    }
    // Answers 200 with an exact Content-Length; MSG_NOSIGNAL keeps a peer that already closed from
    // raising SIGPIPE, and a failed send is ignored.
    static void reply(int fd, const std::string& body) {
        std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpStatus, ReasonPhrasesComeFromOurTable) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {200, "200 OK"},
        {206, "206 Partial Content"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {416, "416 Range Not Satisfiable"},
        {503, "503 Service Unavailable"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    // Codes outside the table, such as 299 and 599, get a placeholder phrase instead of a failure.
    for (const auto& c : cases) EXPECT_EQ(http::status_text(c.code), c.text) << c.code;
}

TEST(HttpUrl, PercentEncodingKeepsOnlyTheUnreservedSet) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"my clip", "my%20clip"},
        {"\xC3\xA9", "%C3%A9"},
        {"a/b", "a%2Fb"},
        {"-._~", "-._~"},
        {"AZaz09", "AZaz09"},
        {"a+b?c=d&e#f", "a%2Bb%3Fc%3Dd%26e%23f"},
        {"../x", "..%2Fx"},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
    };
    // Only letters, digits and -._~ pass; every other byte, including '/', '+', '?', '=', '&', '#'
    // and each byte of a multi-byte character, becomes %XX in uppercase hex, so "../x" can no
    // longer act as a path step.
    for (const auto& c : cases) EXPECT_EQ(http::percent_encode(c.in), c.out) << c.in;
}

TEST(HttpUrl, JoiningRemovesEveryTrailingSlashOfTheEndpoint) {
    struct Case {
        const char* endpoint;
        const char* url;
    } cases[] = {
        {"https://api.example.com", "https://api.example.com/api/user"},
        {"https://api.example.com/", "https://api.example.com/api/user"},
        {"https://api.example.com//", "https://api.example.com/api/user"},
        {"https://api.example.com/v2/", "https://api.example.com/v2/api/user"},
        {"///", "/api/user"},
        {"", "/api/user"},
    };
    // Every trailing slash of the endpoint is stripped before the path is added, so none, one or
    // two give the same URL while a prefix such as /v2 stays; an endpoint that is empty or only
    // slashes leaves just the path.
    for (const auto& c : cases) EXPECT_EQ(http::api_url(c.endpoint, "/api/user"), c.url) << c.endpoint;
}

TEST(HttpUrl, RedactedUrlsLoseQueryAndUserInfo) {
    // Query, fragment and user:password are dropped while scheme, host and path stay, so
    // signatures and credentials never reach a message.
    EXPECT_EQ(http::redact_url("https://s3.example.com/b/k?X-Amz-Signature=abc#x"), "https://s3.example.com/b/k");
    EXPECT_EQ(http::redact_url("https://user:pw@host/p?q"), "https://host/p");
    EXPECT_EQ(http::redact_url("http://host"), "http://host");
}

TEST(HttpClient, KeepsEveryValueOfRepeatedHeadersAndTheBody) {
    LocalServer s;
    s.server().Get("/cookies", [](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_header("Set-Cookie", "a=1; Path=/");
        res.set_header("Set-Cookie", "b=2; HttpOnly");
        res.set_content("caf\xC3\xA9 \xFF", "text/plain");
    });
    http::Client client;
    auto res = client.send(http::Request::get(s.url("/cookies")));
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->status_text(), "201 Created");
    // The handler sets Set-Cookie twice; get_all must return both values in order under a
    // lowercase name, so header lookup ignores case.
    EXPECT_EQ(res->headers.get_all("set-cookie"), (std::vector<std::string>{"a=1; Path=/", "b=2; HttpOnly"}));
    EXPECT_EQ(res->body, "caf\xC3\xA9 \xFF");
    // body keeps the bytes as sent, while text() differs only at the last byte, which it replaces
    // with three bytes.
    EXPECT_EQ(res->text(), "caf\xC3\xA9 \xEF\xBF\xBD");
}

TEST(HttpClient, RefusesHeaderValuesWithControlCharactersBeforeSending) {
    LocalServer s;
    s.server().Get("/x", echo_headers);
    http::Client client;
    // CR, LF, NUL and DEL each make a value invalid; the first would add a header line of its own
    // if sent.
    const std::vector<std::string> values{"a\r\nX-Injected: 1", "a\nb", "a\rb", std::string("a\0b", 3), "a\x7f"};
    for (const auto& value : values) {
        auto request = http::Request::get(s.url("/x"));
        request.header("X-Test", value);
        auto res = client.send(request);
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().kind, http::SendError::Kind::Other);
        EXPECT_NE(res.error().message.find("invalid header value"), std::string::npos);
    }
    // A tab among visible characters is allowed; as the only request to reach the server it makes
    // requests() exactly 1, proving the five refused ones were never sent.
    auto ok = client.send(http::Request::get(s.url("/x")).header("X-Test", "tab\tand visible"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.requests(), 1);
}

TEST(HttpClient, SendsJsonAndFileRangesWithExactLengthAndNoExpect) {
    LocalServer s;
    s.server().Put("/part", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("ETag", "\"etag-1\"");
        res.set_content(req.body, "application/octet-stream");
    });
    s.server().Post("/json", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "application/json");
    });
    test_support::TempDir dir;
    std::string content(300 * 1024, '\0');
    // A byte pattern that changes along the file, so a range read from the wrong offset gives a
    // different body.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(dir / "f.bin", std::ios::binary) << content;

    http::Client client;
    // Sends bytes 1000 to 1000 + 200 KiB of the 300 KiB file; the handler echoes the body, so
    // comparing with substr checks offset and length together.
    auto put = client.send(http::Request::put(s.url("/part")).file({dir / "f.bin", 1000, 200 * 1024}));
    ASSERT_TRUE(put) << put.error().message;
    EXPECT_EQ(put->body, content.substr(1000, 200 * 1024));
    EXPECT_EQ(put->headers.get("etag"), "\"etag-1\"");
    auto last = s.last();
    // The client states the exact length rather than chunking, does not ask for 100-continue, and
    // adds no Authorization when none was set.
    EXPECT_EQ(last.get_header_value("Content-Length"), std::to_string(200 * 1024));
    EXPECT_FALSE(last.has_header("Transfer-Encoding"));
    EXPECT_FALSE(last.has_header("Expect"));
    EXPECT_FALSE(last.has_header("Authorization"));

    auto post = client.send(http::Request::post(s.url("/json")).json({{"b", 1}, {"a", "x"}}));
    ASSERT_TRUE(post);
    // The JSON keeps insertion order, b before a, rather than sorting keys.
    EXPECT_EQ(post->body, R"({"b":1,"a":"x"})");
    EXPECT_EQ(s.last().get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(s.last().get_header_value("User-Agent"), "VantaClip-Agent/" VANTACLIP_VERSION);

    // Offset 200 KiB plus 200 KiB passes the 300 KiB end of the file, so the send fails;
    // requests() stays at 2, the put and the post, showing it failed before anything was sent.
    auto too_long = client.send(http::Request::put(s.url("/part")).file({dir / "f.bin", 200 * 1024, 200 * 1024}));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(s.requests(), 2);
}

TEST(HttpClient, AFileBodyIsSentAgainWhenAReusedConnectionDiesUnderIt) {
    test_support::TempDir dir;
    const std::string content = test_support::pattern_bytes(300 * 1024);
    std::ofstream(dir / "f.bin", std::ios::binary) << content;

    // The first connection answers one request, then reads the next one
    // whole and closes without answering, as a store does at its idle limit
    // when a request crosses its close. The second connection answers with
    // the body it received.
    RawServer server([&](RawServer& s) {
        int first = s.accept();
        if (RawServer::read_request(first)) RawServer::reply(first, "ok");
        (void)RawServer::read_request(first);
        ::close(first);
        int second = s.accept();
        // When no second connection comes, the destructor's shutdown makes accept return a
        // negative descriptor and the thread ends without serving.
        if (second < 0) return;
        if (auto body = RawServer::read_request(second)) RawServer::reply(second, *body);
        ::close(second);
    });

    http::Client client;
    // Each call builds a new request for the same 200 KiB range from offset 4096, so both sends
    // carry identical bodies.
    auto part = [&] { return http::Request::put(server.url("/part")).file({dir / "f.bin", 4096, 200 * 1024}); };
    // The warm-up leaves a kept-alive connection in the client, which the next send reuses and the
    // server then closes under it.
    auto warm_up = client.send(part());
    ASSERT_TRUE(warm_up) << warm_up.error().message;
    auto resent = client.send(part());
    ASSERT_TRUE(resent) << resent.error().message;
    // The echoed body matches the range only if the client resent the whole range from its start
    // on the new connection.
    EXPECT_EQ(resent->body, content.substr(4096, 200 * 1024));
}

TEST(HttpClient, ClassifiesSendFailures) {
    LocalServer s;
    // Answers only once the server stops (bounded): the time-out always comes first.
    s.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // Polls stopping every 20 ms for at most 6000 rounds, so the 200 ms client time-out fires
        // long before any answer and the server's destructor can still end the handler promptly.
        for (int i = 0; i < 6000 && !s.stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content("late", "text/plain");
    });

    http::Client quick(http::ClientOptions{.timeout = std::chrono::milliseconds(200)});
    auto slow = quick.send(http::Request::get(s.url("/slow?secret=1")));
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().is_timeout());
    // The query carries "secret"; its absence from the message shows the URL is redacted in
    // errors.
    EXPECT_EQ(slow.error().message.find("secret"), std::string::npos) << slow.error().message;

    http::Client client;
    // Nothing listens on that port, so the failure is a connect error, not a time-out.
    auto refused = client.send(http::Request::get("http://127.0.0.1:" + std::to_string(unused_port()) + "/"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_connect()) << refused.error().message;

    // Non-HTTP schemes, a bare path and text that is not a URL all fail as Kind::Other.
    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "/api/auth", "not a url"}) {
        auto bad = client.send(http::Request::get(url));
        ASSERT_FALSE(bad) << url;
        EXPECT_EQ(bad.error().kind, http::SendError::Kind::Other) << url;
    }
}

TEST(HttpClient, LongTransfersEndOnAStallNotOnATotalTime) {
    LocalServer s;
    // Builds a handler whose body is count pieces of 10 bytes, each after the first preceded by a
    // wait of gap in 20 ms steps that ends early once the server stops; a stopping server ends the
    // body by returning false.
    auto pieces = [&](std::chrono::milliseconds gap, int count) {
        return [&s, gap, count](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                static_cast<size_t>(count) * 10, "application/octet-stream",
                [&s, gap](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset > 0) {
                        for (auto waited = std::chrono::milliseconds(0); waited < gap && !s.stopping();
                             waited += std::chrono::milliseconds(20)) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        }
                    }
                    if (s.stopping()) return false;
                    sink.write("0123456789", 10);
                    return true;
                });
        };
    };
    // Data keeps arriving, in gaps far shorter than the stall limit, for
    // longer than the stall limit ...
    s.server().Get("/steady", pieces(std::chrono::milliseconds(100), 20));
    // ... while a body that stops moving is given up after the stall limit.
    s.server().Get("/stalled", pieces(std::chrono::seconds(30), 3));

    // The total time-out is 0 ms, yet the steady transfer below still succeeds, so here only the
    // 500 ms stall limit bounds a transfer.
    http::Client client(http::ClientOptions{.timeout = std::chrono::milliseconds(0),
                                            .connect_timeout = std::chrono::seconds(5),
                                            .stall_timeout = std::chrono::milliseconds(500)});
    auto steady = client.send(http::Request::get(s.url("/steady")));
    ASSERT_TRUE(steady) << steady.error().message;
    EXPECT_EQ(steady->body.size(), 200u);

    auto stalled = client.send(http::Request::get(s.url("/stalled?X-Signature=secret")));
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().is_timeout()) << stalled.error().message;
    // The first 10 bytes arrive before the 30 s gap, so the head was already received when the
    // stall limit fired.
    EXPECT_TRUE(stalled.error().after_head);
    EXPECT_EQ(stalled.error().message.find("secret"), std::string::npos) << stalled.error().message;
}

TEST(HttpClient, RedirectsKeepCredentialsOnlyOnTheSameOrigin) {
    LocalServer a;
    LocalServer b;
    a.server().Get("/echo", echo_headers);
    b.server().Get("/echo", echo_headers);
    // Server a redirects to itself, to b on another port, to an ftp URL, to the same path forever,
    // and with 303 from a POST.
    a.server().Get("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    a.server().Get("/other", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(b.url("/echo")); });
    a.server().Get("/ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    a.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    a.server().Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });

    http::Client client;
    auto request = [](std::string url) {
        return http::Request::get(std::move(url)).bearer("tok").header("Cookie", "refresh_token=r");
    };
    auto same = client.send(request(a.url("/same")));
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(same->status, 200);
    // The same-origin redirect keeps both the bearer token and the caller's Cookie header.
    EXPECT_NE(same->body.find("Authorization: Bearer tok"), std::string::npos);
    EXPECT_NE(same->body.find("Cookie: refresh_token=r"), std::string::npos);

    auto other = client.send(request(a.url("/other")));
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(other->url, b.url("/echo"));
    // b listens on a different port, so it is another origin and both credentials are dropped,
    // while the User-Agent header still follows.
    EXPECT_EQ(other->body.find("Authorization"), std::string::npos);
    EXPECT_EQ(other->body.find("Cookie"), std::string::npos);
    EXPECT_NE(other->body.find(std::string("User-Agent: ") + http::kUserAgent + "\n"), std::string::npos) << other->body;

    // A redirect to a non-HTTP scheme and an endless self-redirect each end in failure.
    EXPECT_FALSE(client.send(request(a.url("/ftp"))));
    EXPECT_FALSE(client.send(request(a.url("/loop"))));

    auto see_other = client.send(http::Request::post(a.url("/see-other")).json({{"k", 1}}));
    ASSERT_TRUE(see_other);
    // A 303 makes the follow-up a GET without the JSON body's Content-Type; last() on a shows this
    // final request.
    EXPECT_EQ(a.last().method, "GET");
    EXPECT_FALSE(a.last().has_header("Content-Type"));
}

TEST(HttpClient, CookieJarAddsNothingToARequestWithItsOwnCookie) {
    LocalServer s;
    s.server().Get("/api/set", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=s1; Path=/api; HttpOnly");
        res.set_header("Set-Cookie", "other=o1; Path=/");
    });
    s.server().Get("/api/echo", echo_headers);
    s.server().Get("/elsewhere", echo_headers);

    // With cookie_store set, cookies from replies are kept in the client and added to later
    // requests.
    http::Client with_jar(http::ClientOptions{.cookie_store = true});
    ASSERT_TRUE(with_jar.send(http::Request::get(s.url("/api/set"))));
    auto echoed = with_jar.send(http::Request::get(s.url("/api/echo")));
    ASSERT_TRUE(echoed);
    // session is limited to /api and other to /; both reach /api/echo, the longer path first.
    EXPECT_NE(echoed->body.find("Cookie: session=s1; other=o1"), std::string::npos) << echoed->body;
    auto elsewhere = with_jar.send(http::Request::get(s.url("/elsewhere")));
    // /elsewhere lies outside /api, so only other is sent.
    EXPECT_NE(elsewhere->body.find("Cookie: other=o1\n"), std::string::npos) << elsewhere->body;
    auto own = with_jar.send(http::Request::get(s.url("/api/echo")).header("Cookie", "refresh_token=r"));
    // A request carrying its own Cookie header gets none of the jar's cookies added.
    EXPECT_NE(own->body.find("Cookie: refresh_token=r\n"), std::string::npos) << own->body;
    EXPECT_EQ(own->body.find("session"), std::string::npos);

    http::Client without_jar;
    ASSERT_TRUE(without_jar.send(http::Request::get(s.url("/api/set"))));
    auto none = without_jar.send(http::Request::get(s.url("/api/echo")));
    // A client without the jar sends no Cookie even after it received Set-Cookie.
    EXPECT_EQ(none->body.find("Cookie"), std::string::npos);
}

TEST(HttpClient, StreamsTheBodyAndStopsWhenTheCallerAsks) {
    LocalServer s;
    // 4 MiB, so the body arrives in many pieces.
    std::string big(4 * 1024 * 1024, 'x');
    s.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "video/mp4"); });
    s.server().Get("/drop", [](const httplib::Request&, httplib::Response& res) {
        // Writes 7 of the 1000 promised bytes and then returns false, so the server ends the
        // connection mid-body.
        res.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("partial", 7);
            return false;
        });
    });

    http::Client client;
    int heads = 0;
    std::uint64_t received = 0;
    http::StreamHandler handler;
    // Called once per response before any data; returning true lets the transfer go on.
    handler.on_head = [&](const http::ResponseHead& head) {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.content_length, big.size());
        return true;
    };
    handler.on_data = [&](std::string_view piece) {
        received += piece.size();
        return true;
    };
    auto whole = client.send_streaming(http::Request::get(s.url("/big")), handler);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(received, big.size());

    received = 0;
    // Returns false once 100000 bytes have arrived, which aborts the transfer; after_head is true
    // because the head came first.
    handler.on_data = [&](std::string_view piece) {
        received += piece.size();
        return received < 100000;
    };
    auto stopped = client.send_streaming(http::Request::get(s.url("/big")), handler);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, http::SendError::Kind::Aborted);
    EXPECT_TRUE(stopped.error().after_head);

    handler.on_head = {};
    handler.on_data = {};
    // A progress callback returning false also aborts, even with no head or data callbacks set.
    handler.on_progress = [](const http::TransferProgress&) { return false; };
    auto by_progress = client.send_streaming(http::Request::get(s.url("/big")), handler);
    ASSERT_FALSE(by_progress);
    EXPECT_EQ(by_progress.error().kind, http::SendError::Kind::Aborted);

    auto dropped = client.send(http::Request::get(s.url("/drop")));
    ASSERT_FALSE(dropped);
    // A body cut short by the server is ConnectionLost rather than Aborted, and it comes after the
    // head.
    EXPECT_EQ(dropped.error().kind, http::SendError::Kind::ConnectionLost);
    EXPECT_TRUE(dropped.error().after_head);
}

// A credential's request stays on its origin: scheme, host and port, with
// the scheme's default port filled in.
TEST(HttpUrl, OriginsCompareSchemeHostAndPortWithDefaultPortsFilledIn) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"http://Example.com/api/auth", "http://example.com:80/other?q=1", true},
        {"https://example.com/", "https://example.com:443/x", true},
        {"http://example.com/", "https://example.com/", false},
        {"https://example.com/", "https://example.com:8443/", false},
        {"http://127.0.0.1:8080/", "http://localhost:8080/", false},
        {"http://[::1]:8080/", "http://[::1]:8080/api", true},
    };
    for (const auto& c : cases) {
        auto a = http::parse_url(c.a);
        auto b = http::parse_url(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(http::same_origin(*a, *b), c.same) << c.a << " " << c.b;
    }
    // origin_text lowercases the host, drops path and query, and writes the default port
    // explicitly.
    EXPECT_EQ(http::origin_text(*http::parse_url("http://Example.com/x?y")), "http://example.com:80");
    EXPECT_EQ(http::origin_text(*http::parse_url("https://[::1]/")), "https://[::1]:443");
}

}  // namespace
