/*
 * Tests get_projects against a ServiceFixture that provides a fake service, a session and the
 * local database's project cache. A successful answer keeps only editable projects, fills in
 * missing names and replaces the cache. When the service can't answer, the cache stands in, marked
 * from_cache; if the cache is empty, the failure is returned instead. Redirects to another origin
 * and a 401 after refresh are checked against the same choice between cache and error.
 */
#include <gtest/gtest.h>

#include <functional>

#include "commands/projects.h"
#include "json/writer.h"
#include "foreign_answers.h"
#include "service_fixture.h"

using namespace commands::projects;
using test_support::FakeProject;
using test_support::Fault;
using test_support::ServiceFixture;

namespace {

// Project names in the order returned, so one vector comparison checks both filtering and order.
std::vector<std::string> names(const ProjectsResult& r) {
    std::vector<std::string> out;
    for (const auto& p : r.projects) out.push_back(p.name);
    return out;
}

// Two cached rows, stored as beta then Alpha; a cached answer comes back as Alpha, beta, which is
// how the tests recognise it.
void seed_cache(ServiceFixture& f) {
    ASSERT_TRUE(f.app.state->db->lock()->cache_projects(
        {{"c2", "beta", std::nullopt, true}, {"c1", "Alpha", "owner", true}}));
}

}  // namespace

TEST(Projects, FromServiceKeepsEditableAndReplacesCache) {
    ServiceFixture f;
    f.service.add_project({.id = "p1", .name = "Zeta", .role = "owner", .edit = true});
    f.service.add_project({.id = "p2", .name = "Viewer", .role = "viewer", .edit = false});
    // No name: the account name is used instead.
    f.service.add_project({.id = "p3", .name = std::nullopt, .account_name = "Agency", .edit = true});
    // Neither a name nor an account name: the project is shown as Unnamed Project.
    f.service.add_project({.id = "p4", .name = std::nullopt, .role = std::nullopt, .edit = true});
    // An empty name is kept as empty, not replaced.
    f.service.add_project({.id = "p5", .name = "", .edit = true});
    // A null edit flag is dropped like a false one, and so is the project without permission
    // below.
    f.service.add_project({.id = "p6", .name = "Null edit", .edit = std::nullopt});
    f.service.add_project({.id = "p7", .name = "Bare", .has_permission = false});
    seed_cache(f);
    f.sign_in_directly();
    // Extra slashes at the end of the endpoint must not change the request path, as the single GET
    // /api/project below confirms.
    f.app.state->settings->lock()->api_endpoint += "//";

    auto r = get_projects(*f.app.state);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->from_cache);
    EXPECT_EQ(names(*r), (std::vector<std::string>{"Zeta", "Agency", "Unnamed Project", ""}));
    EXPECT_EQ(json::dump(to_json(r->projects[2])), R"({"id":"p4","name":"Unnamed Project","role":null,"can_edit":true})");
    // The cache now holds the four returned projects in place of the two seeded ones.
    EXPECT_EQ(f.app.state->db->lock()->get_cached_projects()->size(), 4u);
    EXPECT_EQ(f.service.requests_to("GET", "/api/project").size(), 1u);
}

TEST(Projects, CacheStandsInWhenTheServiceCannotAnswer) {
    {   // signed out: cache, no request
        ServiceFixture f;
        seed_cache(f);
        auto r = get_projects(*f.app.state);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->from_cache);
        EXPECT_EQ(names(*r), (std::vector<std::string>{"Alpha", "beta"}));
        EXPECT_TRUE(f.service.requests().empty());
    }
    {   // 500: cache, or the status when the cache is empty
        ServiceFixture f;
        f.sign_in_directly();
        f.service.reply_once("GET", "/api/project", 500, "{}");
        // With no cache, the status and its reason phrase are the error.
        EXPECT_EQ(get_projects(*f.app.state).error().message, "Failed to fetch projects: HTTP 500 Internal Server Error");
        seed_cache(f);
        // A 503 with a cache returns the cached list.
        f.service.reply_once("GET", "/api/project", 503, "{}");
        auto r = get_projects(*f.app.state);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->from_cache);
    }
    {   // unreadable 2xx: error, cache untouched
        ServiceFixture f;
        f.sign_in_directly();
        seed_cache(f);
        // A 2xx body whose only project has a numeric id and nothing else cannot be parsed. The
        // old cache is kept rather than emptied.
        f.service.reply_once("GET", "/api/project", 200, R"({"data":[{"id":5}]})");
        auto r = get_projects(*f.app.state);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("Failed to parse projects response: ")) << r.error().message;
        EXPECT_EQ(f.app.state->db->lock()->get_cached_projects()->size(), 2u);
    }
}

// The service unreachable, silent or cutting the connection: the cached
// list when there is one, else the failure itself (never an empty list "from
// the cache" that stands for nothing).
TEST(Projects, AFailedRequestIsTheAnswerWhenTheCacheIsEmpty) {
    using Kind = util::ErrorKind;
    struct Case {
        const char* what;
        std::function<void(ServiceFixture&)> arrange;
        Kind kind;
        // The time limit passed to get_projects. The held case uses one second so that it times
        // out quickly.
        std::chrono::milliseconds limit = std::chrono::seconds(30);
    };
    const Case cases[] = {
        {"unreachable", [](ServiceFixture& f) { f.app.state->settings->lock()->api_endpoint = "http://127.0.0.1:1"; },
         Kind::connect},
        // Held until the test lets it go: no answer within a short limit.
        {"no answer", [](ServiceFixture& f) {
             f.service.inject(Fault{.kind = Fault::Kind::Hold, .method = "GET", .path = "/api/project"});
         }, Kind::timeout, std::chrono::seconds(1)},
        {"connection cut", [](ServiceFixture& f) {
             // The fault covers two requests, so a repeat of the request is cut as well.
             f.service.inject(Fault{.kind = Fault::Kind::Drop, .method = "GET", .path = "/api/project", .times = 2});
         }, Kind::connection_lost},
    };
    for (bool cached : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (cached ? ", cache filled" : ", cache empty"));
            ServiceFixture f;
            f.service.add_project({.id = "p1", .name = "Live"});
            f.sign_in_directly();
            if (cached) seed_cache(f);
            c.arrange(f);
            auto r = get_projects(*f.app.state, c.limit);
            // Lets the held request go so the fixture can shut down; this does nothing in the
            // other cases.
            f.service.release_held();
            if (cached) {
                ASSERT_TRUE(r) << r.error().message;
                EXPECT_TRUE(r->from_cache);
                EXPECT_EQ(names(*r), (std::vector<std::string>{"Alpha", "beta"}));
                continue;
            }
            // If the call succeeds, the failure message shows how many projects came back.
            ASSERT_FALSE(r) << r->projects.size() << " projects";
            EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
            EXPECT_TRUE(r.error().message.starts_with("Failed to fetch projects: ")) << r.error().message;
            // A failed fetch writes nothing to the cache.
            EXPECT_TRUE(f.app.state->db->lock()->get_cached_projects()->empty());
        }
    }
}

// The service's shape from another origin is no project list: the redirect
// is not followed and the token never goes there.
TEST(Projects, ARedirectToAnotherOriginIsNoList) {
    ServiceFixture f;
    test_support::FakeService elsewhere;
    ASSERT_TRUE(elsewhere.start());
    f.service.add_project({.id = "p1", .name = "Live"});
    f.sign_in_directly();
    // Only the next list request gets a redirect to the other service.
    test_support::redirect_next_list_elsewhere(f.service, elsewhere, "/api/project", "/api/project");
    auto r = get_projects(*f.app.state);
    ASSERT_FALSE(r) << r->projects.size() << " projects";
    EXPECT_NE(r.error().message.find("redirected the request to another address"), std::string::npos)
        << r.error().message;
    EXPECT_TRUE(elsewhere.requests().empty());
    elsewhere.stop();
    // The redirect covered one request, so this call reaches the real list.
    auto live = get_projects(*f.app.state);
    ASSERT_TRUE(live) << live.error().message;
    EXPECT_EQ(names(*live), std::vector<std::string>{"Live"});
}

// (A refused token refreshed, stored and the call repeated is checked for
// every caller in token_renewal_test.cpp.)
TEST(Projects, RefreshAfter401) {
    {   // no refresh token and an empty cache
        ServiceFixture f;
        f.app.state->settings->lock()->api_key = "expired";
        // An expired key with no refresh token and no cache gives the sign-in message.
        EXPECT_EQ(get_projects(*f.app.state).error().message, "Session expired. Please sign in again.");
        seed_cache(f);
        auto r = get_projects(*f.app.state);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->from_cache);
    }
    {   // refreshed, then 401 again: the cache
        ServiceFixture f;
        f.sign_in_directly(std::chrono::seconds(-10));
        seed_cache(f);
        // Two 401s: one for the first request and one for the request repeated after the refresh.
        f.service.inject(Fault{.kind = Fault::Kind::Reply, .method = "GET", .path = "/api/project", .status = 401,
                               .body = "{}", .times = 2});
        auto r = get_projects(*f.app.state);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->from_cache);
    }
    {   // refreshed, then the connection drops: an error even with a cache
        ServiceFixture f;
        f.sign_in_directly();
        seed_cache(f);
        f.service.reply_once("GET", "/api/project", 401, "{}");
        // After the single 401 and the refresh, the repeated request's connection is cut. Unlike a
        // second 401, this is an error even with a filled cache, and the message says it came
        // after the refresh.
        f.service.inject(Fault{.kind = Fault::Kind::Drop, .method = "GET", .path = "/api/project", .times = 2});
        auto r = get_projects(*f.app.state);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("Failed to fetch projects after refresh: ")) << r.error().message;
    }
}
