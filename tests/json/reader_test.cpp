/*
 * Checks how the JSON reader maps source text or already-parsed values onto AppSettings and the
 * queue download records, down to the exact wording of each error. The from_text errors here carry
 * a line and column, while from_value errors carry none. A record may be read from an object keyed
 * by field name or from an array in field order, and defaulted fields may be missing in either.
 * json::parse, underneath, is checked for number kinds, duplicate keys, escapes, nesting depth and
 * invalid UTF-8.
 */
#include <gtest/gtest.h>

#include "config/settings.h"
#include "records/download_job.h"
#include "json/reader.h"
#include "records/job.h"

using config::settings::AppSettings;
using config::settings::HardwareEncoder;
using config::settings::ProxySaveLocation;

namespace {

// A complete settings text with every required key.
std::string settings_text(std::string_view extra = "", std::string_view drop = "") {
    std::string out = "{";
    // The seven required keys as JSON text; drop leaves out the one named, and extra is raw member
    // text added after a comma, so each call still yields one object.
    const std::pair<std::string_view, std::string_view> required[] = {
        {"api_endpoint", "\"https://api.example.com\""}, {"default_project_id", "\"\""},
        {"max_concurrent_jobs", "2"},                    {"cache_directory", "\"/tmp/c\""},
        {"cache_max_size_gb", "50"},                     {"hardware_encoder", "\"None\""},
        {"auto_detect_hardware", "true"},
    };
    bool first = true;
    for (auto [key, value] : required) {
        if (key == drop) continue;
        if (!first) out += ",";
        first = false;
        out += "\"" + std::string(key) + "\":" + std::string(value);
    }
    if (!extra.empty()) out += "," + std::string(extra);
    return out + "}";
}

}  // namespace

// Every case must fail with a message that begins with the expected text, and each from_text
// message must also carry a position, whether or not the case spells it out.
TEST(JsonReader, ErrorMessagesFromText) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"{}", "missing field `api_endpoint` at line 1 column 2"},
        {settings_text("", "hardware_encoder"), "missing field `hardware_encoder`"},
        {settings_text("\"api_key\":\"a\",\"api_key\":\"b\""), "duplicate field `api_key`"},
        {settings_text("\"default_process_with_azure\":true,\"process_with_azure\":false"),
         "duplicate field `default_process_with_azure`"},
        {settings_text().replace(settings_text().find("\"None\""), 6, "\"nvenc\""),
         "unknown variant `nvenc`, expected one of `Nvenc`, `Qsv`, `VideoToolbox`, `None`"},
        {settings_text("\"proxy_save_location\":\"Elsewhere\""),
         "unknown variant `Elsewhere`, expected `SameAsSource` or `Custom`"},
        {settings_text().replace(settings_text().find("\"max_concurrent_jobs\":2"), 23, "\"max_concurrent_jobs\":-1"),
         "invalid type: integer `-1`, expected u64"},
        {settings_text().replace(settings_text().find("\"max_concurrent_jobs\":2"), 23, "\"max_concurrent_jobs\":1.5"),
         "invalid type: floating point `1.5`, expected u64"},
        {settings_text("\"api_key\":7"), "invalid type: integer `7`, expected a string"},
        {settings_text("\"accounts\":{}"), "invalid type: map, expected a sequence"},
        {settings_text("\"accounts\":[{\"id\":\"a\"}]"), "missing field `name`"},
        {"[\"https://x\", \"\"]", "invalid length 2, expected struct AppSettings with 19 elements at line 1 column 17"},
        {"\"text\"", "invalid type: string \"text\", expected struct AppSettings at line 1 column 6"},
        {"{\"api_endpoint\": nul", "EOF while parsing a value at line 1 column 20"},
        {"{\"a\":1}x", "trailing characters at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<AppSettings>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.text << "\n  got: " << r.error().message;
        EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
    }
}

// Without source text there is no position, so the message ends at the field name.
TEST(JsonReader, ErrorsFromParsedValueHaveNoPosition) {
    auto r = json::from_value<AppSettings>(nlohmann::json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "missing field `api_endpoint`");
}

// An alias key sets its field, an unknown key with a nested value is skipped, and unset optional
// fields take their defaults.
TEST(JsonReader, SettingsDefaultsAliasesAndForms) {
    auto r = json::from_text<AppSettings>(settings_text("\"process_with_azure\":true,\"theme\":{\"x\":[1,2]}"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->default_process_with_azure);
    EXPECT_EQ(r->api_key, "");
    EXPECT_TRUE(r->accounts.empty());
    EXPECT_EQ(r->proxy_save_location, ProxySaveLocation::SameAsSource);
    EXPECT_FALSE(r->user_name.has_value());

    // An enum may also come as a one-key object whose key names the variant.
    auto tagged = json::from_text<AppSettings>(
        settings_text().replace(settings_text().find("\"None\""), 6, "{\"VideoToolbox\":null}"));
    ASSERT_TRUE(tagged) << tagged.error().message;
    EXPECT_EQ(tagged->hardware_encoder, HardwareEncoder::VideoToolbox);

    // Array form: defaulted fields may be left off the end.
    auto array = json::from_text<AppSettings>("[\"https://x\",\"k\",\"p\",3,\"/c\",10,\"Qsv\",false]");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->max_concurrent_jobs, 3u);
    EXPECT_EQ(array->hardware_encoder, HardwareEncoder::Qsv);
}

// The object form ignores unknown keys but takes only the snake_case names; the array form needs
// exactly two strings, a short array being reported against the struct's length and a long one as
// expecting fewer elements.
TEST(JsonReader, QueueDownloadItemForms) {
    using records::QueueDownloadItem;
    struct Case {
        nlohmann::json value;
        std::string error;  // empty: reads fine
    };
    const Case cases[] = {
        {{{"media_id", "m"}, {"filename", "f"}, {"extra", {1, 2}}}, ""},
        {{"m", "f"}, ""},
        {nlohmann::json::object(), "missing field `media_id`"},
        {{{"mediaId", "m"}, {"filename", "f"}}, "missing field `media_id`"},
        {nlohmann::json::array(), "invalid length 0, expected struct QueueDownloadItem with 2 elements"},
        {{"m"}, "invalid length 1, expected struct QueueDownloadItem with 2 elements"},
        {{1, "f"}, "invalid type: integer `1`, expected a string"},
        {{"m", "f", "g"}, "invalid length 3, expected fewer elements in array"},
        {"text", "invalid type: string \"text\", expected struct QueueDownloadItem"},
        {{{"media_id", nullptr}, {"filename", "f"}}, "invalid type: null, expected a string"},
        {{{"media_id", true}, {"filename", "f"}}, "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = json::from_value<QueueDownloadItem>(c.value);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.value.dump() << ": " << r.error().message;
            EXPECT_EQ(r->media_id, "m");
            EXPECT_EQ(r->filename, "f");
        } else {
            ASSERT_FALSE(r) << c.value.dump();
            EXPECT_EQ(r.error().message, c.error) << c.value.dump();
        }
    }
    // A list fails on its first bad item, here the 5 after a good pair.
    auto list = json::from_value<std::vector<QueueDownloadItem>>(nlohmann::json{{"a", "b"}, 5});
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "invalid type: integer `5`, expected struct QueueDownloadItem");
}

// The parser keeps what typed reading needs: the largest u64 stays unsigned, -3 signed, 2.0 a
// float rather than an integer, both k members stay, and escapes come out as UTF-8 bytes. Nesting
// 200 deep and a 0xFF byte inside a string are refused.
TEST(JsonParser, KeepsNumberKindsDuplicatesAndUnicode) {
    auto node = json::parse(R"({"u":18446744073709551615,"s":-3,"f":2.0,"k":1,"k":2,"t":"\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(node) << node.error().message;
    EXPECT_EQ(node->members.size(), 6u);
    EXPECT_EQ(node->find("u")->kind, json::Node::Kind::Unsigned);
    EXPECT_EQ(node->find("s")->kind, json::Node::Kind::Signed);
    EXPECT_EQ(node->find("f")->kind, json::Node::Kind::Float);
    EXPECT_EQ(node->find("t")->text, "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_FALSE(json::parse(std::string(200, '[') + std::string(200, ']')));
    EXPECT_FALSE(json::parse("\"\xff\""));
}

// The listed size rides along in the object form only: the array form keeps
// its two positions and its messages.
TEST(JsonReader, QueueItemsCarryAnOptionalListedSize) {
    using records::QueueDownloadItem;
    using records::QueueSharedDownloadItem;
    // file_size is optional: a number sets it, null or no key leaves it empty, a negative fails as
    // not a u64, and giving it twice fails.
    auto sized = json::from_value<QueueDownloadItem>(nlohmann::json{{"media_id", "m"}, {"filename", "f"}, {"file_size", 20971520}});
    ASSERT_TRUE(sized) << sized.error().message;
    EXPECT_EQ(sized->file_size, 20971520u);
    auto null_size = json::from_value<QueueDownloadItem>(nlohmann::json{{"media_id", "m"}, {"filename", "f"}, {"file_size", nullptr}});
    ASSERT_TRUE(null_size);
    EXPECT_FALSE(null_size->file_size);
    EXPECT_FALSE(json::from_value<QueueDownloadItem>(nlohmann::json{{"media_id", "m"}, {"filename", "f"}})->file_size);
    auto negative = json::from_value<QueueDownloadItem>(nlohmann::json{{"media_id", "m"}, {"filename", "f"}, {"file_size", -1}});
    ASSERT_FALSE(negative);
    EXPECT_NE(negative.error().message.find("expected u64"), std::string::npos) << negative.error().message;
    auto twice = json::from_text<QueueDownloadItem>(R"({"media_id":"m","filename":"f","file_size":1,"file_size":2})");
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().message.starts_with("duplicate field `file_size`")) << twice.error().message;

    // The shared item's array form has one position only, the filename, so ["f", 7] is one too
    // long and an empty array is reported against 1 element.
    auto shared = json::from_value<QueueSharedDownloadItem>(nlohmann::json{{"filename", "f"}, {"file_size", 7}});
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->file_size, 7u);
    auto positional = json::from_value<QueueSharedDownloadItem>(nlohmann::json{"f", 7});
    ASSERT_FALSE(positional);
    EXPECT_EQ(positional.error().message, "invalid length 2, expected fewer elements in array");
    EXPECT_EQ(json::from_value<QueueSharedDownloadItem>(nlohmann::json::array()).error().message,
              "invalid length 0, expected struct QueueSharedDownloadItem with 1 elements");
}
