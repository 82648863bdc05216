/*
 * Checks the shared-link functions on their own, against a fake service seeded with demo data.
 * Listing a share needs no Authorization header, and a download URL for a shared file comes back
 * signed. An unknown token returns the service's 404 as an error message, and the token is
 * percent-escaped in the query.
 */
#include "api/shared_media.h"

#include <gtest/gtest.h>

#include "fake_service.h"

namespace {

using test_support::FakeService;

class SharedMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.seed_demo_data();
        // No bearer token is issued here, so any request these tests make is unauthenticated.
        ASSERT_TRUE(service.start());
    }

    FakeService service;
};

TEST_F(SharedMediaTest, NeedsNoSignIn) {
    auto items = api::get_shared_media(service.base_url() + "/", "demo-share");
    ASSERT_TRUE(items) << items.error().message;
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[1].filename, "b-roll.mp4");
    EXPECT_FALSE(service.requests().back().header("Authorization"));

    auto url = api::get_shared_download_url(service.base_url(), "demo-share", "interview.mov", "proxy");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_NE(url->find("/proxy?X-Signature="), std::string::npos);

    auto unknown = api::get_shared_media(service.base_url(), "a/b+c");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message,
              R"(Failed to get shared media (404 Not Found): {"message":"Share link not found or expired"})");
    EXPECT_EQ(service.requests().back().target, "/api/media/shared?token=a%2Fb%2Bc");
}

}  // namespace
