/*
 * Checks how the download service's JSON records are read and written. Reading is strict about
 * types and required fields: sizes must be unsigned integers, and a null or duplicate value is
 * refused. One bad item makes a whole list unreadable. Extra keys are ignored, and optional fields
 * that are absent or null read as empty. Each error message carries a line and column, and the
 * tests compare it word for word. The second test checks defaults for fields that are left out,
 * and the JSON a shared item writes back.
 */
#include "download/service_records.h"

#include <gtest/gtest.h>

namespace {

namespace service_records = download::service_records;

// Reads text as T and answers "ok" or the reader's error.
template <class T>
std::string read_outcome(const std::string& text) {
    // The text is read straight into the record type, so the outcome depends only on that type's
    // reading rules.
    auto parsed = json::from_text<T>(text);
    // Flattening the result to one string lets a case expect success and failure the same way, as
    // "ok" or the exact message.
    return parsed ? "ok" : parsed.error().message;
}

TEST(ServiceMediaRecords, ReadingRules) {
    // Every outcome is computed while the table is built, so a failing case is found by its name,
    // not by its position.
    struct Case {
        const char* name;
        std::string outcome;
        std::string expected;
    } cases[] = {
        {"an empty media item has every field absent", read_outcome<service_records::ApiMediaItem>("{}"), "ok"},
        {"a negative size makes the whole list unreadable",
         read_outcome<service_records::MediaListResponse>(R"({"data":[{"id":"a","file_size":-1}]})"),
         "invalid type: integer `-1`, expected u64 at line 1 column 33"},
        {"a size written with a fraction is unreadable",
         read_outcome<service_records::MediaListResponse>(R"({"data":[{"size":1.0}]})"),
         "invalid type: floating point `1.0`, expected u64 at line 1 column 20"},
        {"a list without data is no list", read_outcome<service_records::MediaListResponse>("{}"),
         "missing field `data` at line 1 column 2"},
        {"a null list is unreadable", read_outcome<service_records::MediaListResponse>(R"({"data":null})"),
         "invalid type: null, expected a sequence at line 1 column 12"},
        {"one bad item spoils the list",
         read_outcome<service_records::MediaListResponse>(R"({"data":[{"id":"a"},{"id":7}]})"),
         "invalid type: integer `7`, expected a string at line 1 column 27"},
        {"a key given twice", read_outcome<service_records::MediaListResponse>(R"({"data":[{"id":"a","id":"b"}]})"),
         "duplicate field `id` at line 1 column 23"},
        {"an array in place of the object", read_outcome<service_records::DownloadUrlApiResponse>(R"(["u","f","original"])"), "ok"},
        {"download URL without type", read_outcome<service_records::DownloadUrlApiResponse>(R"({"url":"u","filename":"f"})"),
         "missing field `type` at line 1 column 26"},
        {"download URL with has_proxy null", read_outcome<service_records::DownloadUrlApiResponse>(
                                                R"({"url":"u","filename":"f","type":"t","has_proxy":null})"),
         "invalid type: null, expected a boolean at line 1 column 53"},
        {"the first missing key in table order is reported",
         read_outcome<service_records::SharedMediaItem>(R"({"thumbnail":"t"})"), "missing field `filename` at line 1 column 17"},
        {"an extra key is ignored",
         read_outcome<service_records::SharedMediaResponse>(R"({"data":[],"extra":{"deep":[1,2]},"message":"ok"})"), "ok"},
        {"shared media without data", read_outcome<service_records::SharedMediaResponse>(R"({"email":"a@b"})"),
         "missing field `data` at line 1 column 15"},
        {"shared download URL without data.filename",
         read_outcome<service_records::SharedDownloadUrlResponse>(R"({"data":{"download_url":"u"}})"),
         "missing field `filename` at line 1 column 28"},
        {"HTML is no record", read_outcome<service_records::MediaListResponse>("<!DOCTYPE html><html></html>"),
         "expected value at line 1 column 1"},
        {"a truncated body", read_outcome<service_records::MediaListResponse>(R"({"data":[{"id":"a")"),
         "EOF while parsing an object at line 1 column 18"},
    };
    // The name is added to the failure message, since the values alone would not show which rule
    // broke.
    for (const auto& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.name;
}

TEST(ServiceMediaRecords, DefaultsAndAbsentFields) {
    // 18446744073709551615 is 2^64-1, the largest u64, so it reads whole where -1 and 1.0 in the
    // rules above are refused.
    auto item = json::from_text<service_records::ApiMediaItem>(R"({"id":"m","metadata":null,"file_size":18446744073709551615})");
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->metadata) << "null metadata is absent, not a stored null";
    EXPECT_EQ(item->file_size, 18446744073709551615ULL);

    // has_proxy is left out here; it reads as false, while an explicit null is refused.
    auto url = json::from_text<service_records::DownloadUrlApiResponse>(R"({"url":"u","filename":"f","type":"proxy"})");
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->has_proxy);

    // A null thumbnail reads as absent, like the null metadata above.
    auto shared = json::from_text<service_records::SharedMediaItem>(
        R"({"filename":"a.mov","mimetype":"video/quicktime","thumbnail":null,"download_url":"https://x/a"})");
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->thumbnail);
    // Writing back puts out every field in a fixed order, absent ones as null and the left-out
    // flags as false, so the whole text is compared exactly.
    EXPECT_EQ(service_records::to_json(*shared).dump(),
              R"({"filename":"a.mov","mimetype":"video/quicktime","thumbnail":null,"download_url":"https://x/a",)"
              R"("has_proxy":false,"has_original":false,"proxy_filename":null})");
}

}  // namespace
