/*
 * Tests the refresh-token store: reading the expiry from a JWT, keeping the token in a keyring or
 * in a fall-back file, and picking refresh cookies out of response headers. Each fixture test gets
 * a fresh TestTokenStore whose fake keyring can be made unreachable or made to refuse secrets,
 * which steers store() between the keyring and the file. The file tests check permission modes,
 * trimming on read, refusing symlinks, whole writes when a step of the write is interrupted
 * through an injected hook, and concurrent use with a keyring that keeps dropping out. A token
 * lives in one place only: a keyring write deletes the file copy, and a read moves a file token
 * into a keyring that answers again.
 */
#include "auth/token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fake_service_token_store.h"

namespace {

namespace fs = std::filesystem;

// Encodes without padding: each byte adds 8 bits to buffer, and while 6 or more are held the top 6
// are emitted. One byte gives one character and leaves 2 bits, two bytes give 3 characters, three
// bytes give 4. High bits shifted out of the uint32 are never read, since at most 13 low bits are
// still pending.
std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 63];
        }
    }
    // Leftover bits are padded with zeros on the right to fill a final character, e.g. 2 bits are
    // shifted left by 4.
    if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
    return out;
}

// The header and signature stay fixed, so each case below varies only the payload that the expiry
// parser reads.
std::string jwt(std::string_view payload) { return "eyJhbGciOiJIUzI1NiJ9." + base64url(payload) + ".c2ln"; }

// now is pinned, so each expected value is exp minus now, e.g. 1700003600 − 1700000000 = 3600 and
// −5 − 1700000000 = −1700000005. Only an integer exp within int64 counts, a repeated key takes its
// last value, and the payload must be unpadded base64url with no stray bits in a token of exactly
// three parts.
TEST(JwtExpiry, Table) {
    constexpr std::int64_t now = 1700000000;
    struct Case {
        const char* name;
        std::string token;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"ten seconds ago", jwt(R"({"exp":1699999990})"), -10},
        {"an hour ahead", jwt(R"({"sub":"u","exp":1700003600})"), 3600},
        {"negative exp", jwt(R"({"exp":-5})"), -1700000005},
        {"the last exp of two counts", jwt(R"({"exp":1,"exp":1700000001})"), 1},
        {"fractional exp", jwt(R"({"exp":1700000000.0})"), std::nullopt},
        {"exp with exponent", jwt(R"({"exp":1.7e9})"), std::nullopt},
        {"exp as text", jwt(R"({"exp":"1700000000"})"), std::nullopt},
        {"exp past the signed range", jwt(R"({"exp":9223372036854775808})"), std::nullopt},
        {"no exp", jwt(R"({"sub":"u"})"), std::nullopt},
        {"payload not an object", jwt(R"([1700000000])"), std::nullopt},
        {"payload not JSON", jwt("exp=1700000000"), std::nullopt},
        {"padding in the payload", "h." + base64url(R"({"exp":1700000001})") + "=.s", std::nullopt},
        {"standard alphabet", "h.eyJleHAiOjE3MDAwMDAwMDF9+/.s", std::nullopt},
        {"stray bits in the last character", "h.eyJleHAiOjE3MDAwMDAwMDF9f.s", std::nullopt},
        {"two parts", "h." + base64url(R"({"exp":1700000001})"), std::nullopt},
        {"four parts", "h." + base64url(R"({"exp":1700000001})") + ".s.x", std::nullopt},
        {"empty", "", std::nullopt},
        {"an API key", "key-abcdef", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(auth::jwt_seconds_until_expiry_at(c.token, now), c.seconds) << c.name;
    // −9223372036854775807 − 1700000000 would fall below the int64 range; the expected INT64_MIN
    // shows the result is clamped rather than wrapped.
    EXPECT_EQ(auth::jwt_seconds_until_expiry_at(jwt(R"({"exp":-9223372036854775807})"), now), INT64_MIN);
}

// lstat reports the link itself when the path is a symlink, not its target; the mask keeps the
// permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Binary mode writes "\r\n" and other bytes exactly as given, so the read cases control the file's
// bytes.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class TokenStoreTest : public ::testing::Test {
protected:
    test_support::TestTokenStore tokens;
};

TEST_F(TokenStoreTest, KeyringThatTakesTheTokenLeavesNoFileBehind) {
    write_file(tokens.token_file(), "stale");
    tokens.store().store("fresh");
    EXPECT_EQ(tokens.keyring().secret(), "fresh");
    EXPECT_FALSE(fs::exists(tokens.token_file())) << "the stale copy is removed once the keyring holds the token";
    EXPECT_EQ(tokens.store().get(), "fresh");
    EXPECT_TRUE(tokens.store().has());
}

// Both ways the keyring can fail to take the token must end in the file. Each round first puts
// "older" in a working keyring and deletes the application's folder, so store() has to recreate
// the folder and the file and their modes can be checked.
TEST_F(TokenStoreTest, FileFallbackOnlyWhenTheKeyringDoesNotTakeTheToken) {
    struct Case {
        const char* name;
        bool unavailable;
        bool refuses;
    } cases[] = {{"keyring unreachable", true, false}, {"keyring refuses the secret", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tokens.keyring().set_unavailable(false);
        tokens.keyring().set_refuses_secrets(false);
        ASSERT_TRUE(tokens.keyring().set("older"));
        fs::remove_all(tokens.config_dir() / "vantaclip-proxy-client");

        tokens.keyring().set_unavailable(c.unavailable);
        tokens.keyring().set_refuses_secrets(c.refuses);
        // The trailing line end shows that the file keeps the bytes as given while get() returns
        // them trimmed.
        tokens.store().store("tok\n");
        ASSERT_TRUE(fs::exists(tokens.token_file()));
        EXPECT_EQ(mode_of(tokens.token_file()), 0600);
        EXPECT_EQ(mode_of(tokens.token_file().parent_path()), 0700);
        std::ifstream in(tokens.token_file(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "tok\n") << "kept exactly as given";
        // Read back trimmed; an older keyring entry must not shadow the file,
        // and once the keyring answers again the token moves there.
        EXPECT_EQ(tokens.store().get(), "tok");
        // With the keyring answering, the next get() moves the file token into it and deletes the
        // file; the get() after that reads from the keyring alone.
        tokens.keyring().set_unavailable(false);
        tokens.keyring().set_refuses_secrets(false);
        EXPECT_EQ(tokens.store().get(), "tok");
        EXPECT_EQ(tokens.keyring().secret(), "tok");
        EXPECT_FALSE(fs::exists(tokens.token_file()));
        EXPECT_EQ(tokens.store().get(), "tok");
    }
}

// With the keyring unreachable only the file answers; surrounding whitespace is trimmed, and an
// empty, blank or non-UTF-8 file counts as no token, which has() must report the same way.
TEST_F(TokenStoreTest, ReadingTheFile) {
    tokens.keyring().set_unavailable(true);
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        std::optional<std::string> token;
    } cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"token with a line end", "abc\n", "abc"},
        {"token among blanks", "  abc \t\r\n", "abc"},
        {"empty file", "", std::nullopt},
        {"blank file", " \n\t ", std::nullopt},
        {"not UTF-8", std::string("ab\xFF"), std::nullopt},
    };
    for (const auto& c : cases) {
        // Removing first keeps a file left by the previous case from answering the "no file" case.
        fs::remove(tokens.token_file());
        if (c.content) write_file(tokens.token_file(), *c.content);
        EXPECT_EQ(tokens.store().get(), c.token) << c.name;
        EXPECT_EQ(tokens.store().has(), c.token.has_value()) << c.name;
    }
}

// The token file is a symlink to a planted file: get() finds no token, and store() leaves the
// target unchanged.
TEST_F(TokenStoreTest, NeverFollowsALinkAtTheTokenFile) {
    tokens.keyring().set_unavailable(true);
    fs::path target = tokens.config_dir() / "elsewhere";
    write_file(target, "planted");
    fs::create_directories(tokens.token_file().parent_path());
    fs::create_symlink(target, tokens.token_file());

    EXPECT_FALSE(tokens.store().get());
    tokens.store().store("secret");  // answers success all the same
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "planted");
}

// Storing never fails the caller, but a token neither place took is not
// reported as stored, and the older token is not left to be read instead of
// it; once a place takes tokens again, storing works.
TEST_F(TokenStoreTest, ATokenNeitherPlaceTakesLeavesNoOlderTokenBehind) {
    tokens.store().store("older");
    ASSERT_EQ(tokens.store().get(), "older");
    tokens.keyring().set_refuses_secrets(true);
    // The configuration "folder" is a file, so no folder can be made in it.
    fs::remove_all(tokens.config_dir());
    write_file(tokens.config_dir(), "not a folder");

    // The keyring refuses and no folder can be made, so neither place takes "newer".
    tokens.store().store("newer");
    // The keyring's "older" entry is gone as well, so nothing stale can be read back.
    EXPECT_FALSE(tokens.keyring().secret());
    EXPECT_EQ(tokens.store().get(), std::nullopt);
    EXPECT_FALSE(tokens.store().has());

    // Restoring a real folder shows the store recovers without being rebuilt.
    fs::remove(tokens.config_dir());
    fs::create_directories(tokens.config_dir());
    tokens.store().store("newest");
    EXPECT_EQ(tokens.store().get(), "newest");
    EXPECT_TRUE(tokens.store().has());
}

// remove() with nothing stored must not fail; afterwards both a keyring entry and a file copy
// exist and both go.
TEST_F(TokenStoreTest, SignOutDeletesBothCopiesAndAlwaysSucceeds) {
    tokens.store().remove();  // nothing stored
    ASSERT_TRUE(tokens.keyring().set("k"));
    write_file(tokens.token_file(), "f");
    tokens.store().remove();
    EXPECT_FALSE(tokens.keyring().secret());
    EXPECT_FALSE(fs::exists(tokens.token_file()));
    EXPECT_FALSE(tokens.store().has());
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process killed at any step of the fall-back write leaves the old token
// or the new one whole, never an empty or half-written file; the next start
// reads it and a later store replaces the stray temporary file.
TEST(TokenStoreFile, AKillAtAnyStepOfTheWriteLeavesAWholeToken) {
    using Step = util::private_file::Step;
    // 64 KiB tokens make a half-written file easy to tell from a whole one.
    const std::string old_token(64 * 1024, 'o');
    const std::string new_token(64 * 1024, 'n');
    for (Step step : {Step::TemporaryCreated, Step::PartWritten, Step::Written, Step::Synced, Step::Renamed}) {
        SCOPED_TRACE(static_cast<int>(step));
        std::atomic<bool> armed{false};
        // armed stays false during the first store, so the old token is written completely before
        // the interrupted write.
        test_support::TestTokenStore tokens([&](Step at) { return armed && at == step; });
        tokens.keyring().set_unavailable(true);
        tokens.store().store(old_token);
        ASSERT_EQ(read_text(tokens.token_file()), old_token);

        armed = true;
        tokens.store().store(new_token);  // "killed" after `step`
        // Only once the rename has happened is the new token in place; an interruption at any
        // earlier step leaves the old file untouched.
        std::string expected = step == Step::Renamed ? new_token : old_token;
        EXPECT_EQ(read_text(tokens.token_file()), expected);
        EXPECT_EQ(mode_of(tokens.token_file()), 0600);

        // The next start reads the whole token, not the stray temporary file.
        auth::TokenStore next_start(std::make_shared<test_support::MemorySecretStore>(), tokens.token_file());
        EXPECT_EQ(next_start.get(), expected);
        next_start.store("after");  // the in-memory keyring takes it: the file and its stray copy go
        EXPECT_FALSE(fs::exists(tokens.token_file()));
        // The later store also removes the ".tmp" file an interrupted write left behind.
        EXPECT_FALSE(fs::exists(tokens.token_file().string() + ".tmp"));
    }
}

// Readers that move the file copy into the keyring, a writer storing ever
// newer tokens, and a keyring that comes and goes: the newest token is
// never lost, and no read sees anything but a stored token.
TEST(TokenStoreFile, ConcurrentReadsAndStoresKeepTheNewestToken) {
    test_support::TestTokenStore tokens;
    constexpr int kStores = 300;
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    // No token counts as valid because readers may run before the first store has finished.
    auto is_stored_token = [](const std::optional<std::string>& t) { return !t || t->starts_with("token-"); };
    std::vector<std::thread> threads;
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!done) {
                if (!is_stored_token(tokens.store().get())) ++bad_reads;
                (void)tokens.store().has();
            }
        });
    }
    // This thread flips the keyring between reachable and unreachable so stores and reads hit both
    // the keyring and the file paths.
    threads.emplace_back([&] {
        bool unavailable = false;
        while (!done) {
            unavailable = !unavailable;
            tokens.keyring().set_unavailable(unavailable);
            std::this_thread::yield();
        }
    });
    // The main thread is the only writer, so the last value it stores is the newest token.
    for (int i = 1; i <= kStores; ++i) tokens.store().store("token-" + std::to_string(i));
    done = true;
    for (auto& t : threads) t.join();
    // The keyring is made reachable before the final checks, so the last get() moves any file copy
    // into it.
    tokens.keyring().set_unavailable(false);

    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(tokens.store().get(), "token-" + std::to_string(kStores));
    EXPECT_EQ(tokens.keyring().secret(), "token-" + std::to_string(kStores));
    EXPECT_FALSE(fs::exists(tokens.token_file()));
    EXPECT_TRUE(tokens.store().has());
}

// After the first read has() answers from the store's own record, not from the keyring, so it
// neither blocks nor changes when the keyring goes away.
TEST(TokenStoreFile, HasIsAnsweredFromWhatTheStoreLastSaw) {
    test_support::TestTokenStore tokens;
    EXPECT_FALSE(tokens.store().has());  // the one read
    tokens.store().store("t");
    // The keyring going away afterwards does not make has() block on it.
    tokens.keyring().set_unavailable(true);
    EXPECT_TRUE(tokens.store().has());
    tokens.store().remove();
    EXPECT_FALSE(tokens.store().has());
}

// Header names match in any letter case and only the exact cookie name refresh_token counts.
// extract takes the first value up to the ';', while rotated lists every one except the value with
// non-ASCII bytes, keeping an empty value as "".
TEST(RefreshCookies, SignInKeepsTheFirstAndRotationEveryOne) {
    http::Headers headers{{"Set-Cookie", "session=s"},
                          {"set-cookie", "refresh_token=A; Path=/"},
                          {"Set-Cookie", "refresh_token=\xC3\xA9; HttpOnly"},
                          {"SET-COOKIE", "refresh_token=B; HttpOnly"},
                          {"Set-Cookie", "refresh_token="}};
    EXPECT_EQ(auth::extract_refresh_token_from_headers(headers), "A");
    EXPECT_EQ(auth::rotated_refresh_tokens(headers), (std::vector<std::string>{"A", "B", ""}));
    EXPECT_EQ(auth::extract_refresh_token_from_headers(http::Headers{{"Set-Cookie", "refresh_token="}}), "");
    EXPECT_FALSE(auth::extract_refresh_token_from_headers(http::Headers{{"Set-Cookie", "refresh_tokenX=1"}}));
    EXPECT_TRUE(auth::rotated_refresh_tokens(http::Headers{}).empty());
}

}  // namespace
