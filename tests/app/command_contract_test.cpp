// The argument contract of all 42 commands: for each command its keys in
// decoding order, their types and whether they may be left out. From one row
// per command the test derives every failing variant (key missing, null,
// wrong type) and checks the exact error text the page receives.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/command_contract.h"
#include "config/settings.h"
#include "json/node.h"

namespace {

// The JSON shape one argument must decode as. Each kind picks one accepted value in good_value,
// one rejected value and its reason in bad_value, and the null message in null_error.
enum class Kind { Text, Bool, TextList, Items, SharedItems, Settings };

// One key of a command. An optional key may be absent or null and the check still passes, but a
// value of the wrong type still fails.
struct Arg {
    const char* key;
    Kind kind;
    bool optional = false;
};

// A command and its keys in the order the decoder reads them; the order matters because the first
// failing key decides the error.
struct Row {
    const char* command;
    std::vector<Arg> args;
};

// Built once on first call as a function-local static, so every test shares the same 42 rows and
// the returned reference stays valid; HasExactlyTheFortyTwoNames checks that count against the
// contract.
const std::vector<Row>& rows() {
    // Top-level keys use the page's camelCase spelling, while fields inside items and settings are
    // snake_case (media_id, api_endpoint). An optional key may sit between required ones, as
    // matchedProxyId does before processWithAzure.
    static const std::vector<Row> table{
        {"sign_in", {{"email", Kind::Text}, {"password", Kind::Text}}},
        {"sign_in_2fa", {{"jwt", Kind::Text}, {"code", Kind::Text}}},
        {"sign_out", {}},
        {"switch_account", {{"accountId", Kind::Text}}},
        {"is_signed_in", {}},
        {"has_refresh_token", {}},
        {"get_user_info", {}},
        {"get_projects", {}},
        {"test_api_connection", {{"endpoint", Kind::Text}, {"apiKey", Kind::Text}}},
        {"check_agent_version", {}},
        {"get_settings", {}},
        {"save_settings", {{"settings", Kind::Settings}}},
        {"save_last_used_project", {{"projectId", Kind::Text}}},
        {"detect_hardware_encoder_cmd", {}},
        {"add_files_to_queue",
         {{"paths", Kind::TextList},
          {"projectId", Kind::Text},
          {"processingMode", Kind::Text},
          {"processWithAzure", Kind::Bool},
          {"outputDirectory", Kind::Text, true},
          {"uploadSourceAfterProxy", Kind::Bool, true}}},
        {"get_all_jobs", {}},
        {"check_hires_proxy_match", {{"filename", Kind::Text}, {"projectId", Kind::Text}}},
        {"add_hires_file_to_queue",
         {{"path", Kind::Text},
          {"projectId", Kind::Text},
          {"matchedProxyId", Kind::Text, true},
          {"processWithAzure", Kind::Bool}}},
        {"upload_processed_jobs", {{"jobIds", Kind::TextList}}},
        {"upload_processed_jobs_with_settings",
         {{"jobIds", Kind::TextList}, {"projectId", Kind::Text}, {"processWithAzure", Kind::Bool}}},
        {"start_processing", {}},
        {"pause_processing", {}},
        {"clear_completed_jobs", {}},
        {"cancel_job", {{"jobId", Kind::Text}}},
        {"remove_job", {{"jobId", Kind::Text}}},
        {"retry_job", {{"jobId", Kind::Text}}},
        {"pause_job", {{"jobId", Kind::Text}}},
        {"resume_job", {{"jobId", Kind::Text}}},
        {"open_media_in_browser", {{"projectId", Kind::Text}, {"mediaId", Kind::Text}}},
        {"queue_downloads",
         {{"items", Kind::Items}, {"projectId", Kind::Text}, {"destination", Kind::Text}, {"downloadType", Kind::Text}}},
        {"queue_shared_downloads",
         {{"items", Kind::SharedItems},
          {"shareToken", Kind::Text},
          {"destination", Kind::Text},
          {"downloadType", Kind::Text}}},
        {"start_downloads", {}},
        {"pause_download", {{"jobId", Kind::Text}}},
        {"resume_download", {{"jobId", Kind::Text}}},
        {"retry_download", {{"jobId", Kind::Text}}},
        {"cancel_download", {{"jobId", Kind::Text}}},
        {"get_download_jobs", {}},
        {"clear_pending_downloads", {}},
        {"clear_completed_downloads", {}},
        {"get_project_media", {{"projectId", Kind::Text}}},
        {"resolve_share_link", {{"linkOrToken", Kind::Text}}},
        {"get_download_url", {{"projectId", Kind::Text}, {"mediaId", Kind::Text}, {"downloadType", Kind::Text, true}}},
    };
    return table;
}

// A value that each kind accepts, used to build an argument object where every key passes.
nlohmann::json good_value(Kind kind) {
    switch (kind) {
        case Kind::Text: return "value";
        case Kind::Bool: return true;
        case Kind::TextList: return nlohmann::json::array({"a", "b"});
        // An item needs media_id and filename; the unknown "extra" field shows other fields inside
        // an item are tolerated.
        case Kind::Items: return nlohmann::json::parse(R"([{"media_id":"m1","filename":"a.mov","extra":1}])");
        // A shared item is accepted with filename alone.
        case Kind::SharedItems: return nlohmann::json::parse(R"([{"filename":"a.mov"}])");
        case Kind::Settings:
            // The default settings are serialized with the app's own to_json, dumped and reparsed,
            // so this value carries exactly the fields AppSettings writes.
            return nlohmann::json::parse(config::settings::to_json(config::settings::AppSettings::make_default())->dump());
    }
    // Reached only by a Kind value outside the six enumerators.
    return nullptr;
}

// A value of the wrong JSON type and the reader's description of it.
std::pair<nlohmann::json, std::string> bad_value(Kind kind) {
    switch (kind) {
        // A number is quoted in backticks in the reason, a string in double quotes (see Bool
        // below).
        case Kind::Text: return {5, "invalid type: integer `5`, expected a string"};
        case Kind::Bool: return {"yes", "invalid type: string \"yes\", expected a boolean"};
        case Kind::TextList: return {"a", "invalid type: string \"a\", expected a sequence"};
        // For both item kinds the outer array is right but an element lacks filename, so the error
        // comes from inside the element. For shared items, a "name" key does not stand in for
        // filename.
        case Kind::Items: return {nlohmann::json::parse(R"([{"media_id":"m1"}])"), "missing field `filename`"};
        case Kind::SharedItems: return {nlohmann::json::parse(R"([{"name":"a"}])"), "missing field `filename`"};
        // An empty object fails on api_endpoint, the field the settings reader reports first.
        case Kind::Settings: return {nlohmann::json::object(), "missing field `api_endpoint`"};
    }
    return {};
}

// A null required argument is a type error, not a missing key. All three list kinds share
// "expected a sequence"; settings names the struct.
std::string null_error(Kind kind) {
    switch (kind) {
        case Kind::Text: return "invalid type: null, expected a string";
        case Kind::Bool: return "invalid type: null, expected a boolean";
        case Kind::TextList:
        case Kind::Items:
        case Kind::SharedItems: return "invalid type: null, expected a sequence";
        case Kind::Settings: return "invalid type: null, expected struct AppSettings";
    }
    return {};
}

// Every key, optional ones included, gets its good value.
nlohmann::json good_args(const Row& row) {
    auto args = nlohmann::json::object();
    for (const auto& arg : row.args) args[arg.key] = good_value(arg.kind);
    // Keys a command does not read are ignored.
    args["appHandle"] = "ignored";
    args["state"] = 1;
    return args;
}

// Returns "" on success, "no such command" when the contract lacks the name, otherwise the error
// message, so a failed EXPECT_EQ prints the exact text.
std::string check(const char* command, const nlohmann::json& args) {
    const auto* entry = app::command_contract::find(command);
    if (entry == nullptr) return "no such command";
    auto status = entry->check(json::from_value(args));
    return status ? "" : status.error().message;
}

// For example, invalid("jobId", "cancel_job", "x") gives "invalid args `jobId` for command
// `cancel_job`: x".
std::string invalid(const char* key, const char* command, const std::string& reason) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}

// Compares the table and the contract as sets, so a command missing on either side fails; the size
// check also catches a name listed twice in the table.
TEST(CommandContract, HasExactlyTheFortyTwoNames) {
    std::set<std::string> expected;
    for (const auto& row : rows()) expected.insert(row.command);
    std::set<std::string> actual;
    for (const auto& entry : app::command_contract::all()) actual.insert(std::string(entry.name));
    EXPECT_EQ(expected.size(), 42u);
    EXPECT_EQ(actual, expected);
}

TEST(CommandContract, NamesMatchExactly) {
    // Lookup is exact: a different case, a trailing space, a hyphen or an empty name all find
    // nothing.
    for (const char* name : {"Cancel_job", "cancel_job ", "CANCEL_JOB", "cancel-job", ""}) {
        EXPECT_EQ(app::command_contract::find(name), nullptr) << name;
    }
}

// The full good object must pass; then each key is varied alone: removed, set to null, or set to
// its bad value.
TEST(CommandContract, EveryArgumentDecodesAndFailsAsThePageSees) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(check(row.command, good_args(row)), "");

        for (const auto& arg : row.args) {
            SCOPED_TRACE(arg.key);
            // Each variant starts from a fresh good object, so only this key differs and no other
            // key's error can mask it.
            auto without = good_args(row);
            without.erase(arg.key);
            auto with_null = good_args(row);
            with_null[arg.key] = nullptr;
            auto wrong = good_args(row);
            auto [bad, reason] = bad_value(arg.kind);
            wrong[arg.key] = bad;

            if (arg.optional) {
                EXPECT_EQ(check(row.command, without), "");
                EXPECT_EQ(check(row.command, with_null), "");
            } else {
                // The reason repeats command and key, e.g. for cancel_job: "command cancel_job
                // missing required key jobId", inside the usual invalid-args wrapper.
                EXPECT_EQ(check(row.command, without),
                          invalid(arg.key, row.command,
                                  std::string("command ") + row.command + " missing required key " + arg.key));
                EXPECT_EQ(check(row.command, with_null), invalid(arg.key, row.command, null_error(arg.kind)));
            }
            // Checked for optional keys too: they admit absence and null, not a value of another
            // type.
            EXPECT_EQ(check(row.command, wrong), invalid(arg.key, row.command, reason));
        }
    }
}

TEST(CommandContract, TheFirstFailingArgumentInOrderDecides) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.command);
        // The first key in row order that is not optional; a missing optional key before it would
        // not fail.
        const Arg* first_required = nullptr;
        for (const auto& arg : row.args) {
            if (!arg.optional) {
                first_required = &arg;
                break;
            }
        }
        // In the table only commands with no arguments at all take this branch; every row with
        // arguments has at least one required key.
        if (first_required == nullptr) {
            // No required argument: any object, even an empty one or none, is accepted.
            EXPECT_EQ(check(row.command, nlohmann::json::object()), "");
            // Even a null in place of the argument object passes.
            EXPECT_EQ(check(row.command, nullptr), "");
            continue;
        }
        // Every argument wrong: the error names the first required key.
        auto all_wrong = nlohmann::json::object();
        // [[]] is neither a string, a boolean, a list of strings, a list of objects nor an object,
        // so every key is wrong.
        for (const auto& arg : row.args) all_wrong[arg.key] = nlohmann::json::array({nlohmann::json::array()});
        // An empty object fails on the first required key, e.g. path for add_hires_file_to_queue.
        auto message = check(row.command, nlohmann::json::object());
        EXPECT_EQ(message, invalid(first_required->key, row.command,
                                   std::string("command ") + row.command + " missing required key " +
                                       first_required->key));
        // With every key present but wrong, the first key in decode order fails first, optional or
        // not, so front() is used here rather than first_required. Only the prefix is compared
        // because the reason varies by kind.
        EXPECT_TRUE(check(row.command, all_wrong).starts_with(invalid(row.args.front().key, row.command, "")))
            << check(row.command, all_wrong);
    }
}

TEST(CommandContract, RefusedArgumentsAreInvalidArgumentErrors) {
    const auto* entry = app::command_contract::find("cancel_job");
    ASSERT_NE(entry, nullptr);
    for (const char* args : {"{}", R"({"jobId":5})"}) {
        // A missing key and a wrong type are both reported with the invalid_argument kind, not
        // just as text.
        auto checked = entry->check(*json::parse(args));
        ASSERT_FALSE(checked) << args;
        EXPECT_EQ(checked.error().kind, util::ErrorKind::invalid_argument) << args;
    }
}

}  // namespace
