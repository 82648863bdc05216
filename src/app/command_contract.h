/*
 * Declares the argument contract of each command the page may call, as constexpr Command objects
 * that hold a name and a tuple of Required or Optional argument descriptors. Command::decode walks
 * that tuple from first to last and calls decode_argument for each descriptor, so the decoded
 * tuple keeps declaration order, and handler parameters must follow that order. The first failing
 * argument stops decoding, its error is the result, and later keys are not read. Entry, all and
 * find give callers that only need to validate the same commands by name.
 */
#pragma once
// The contract of the 42 commands the page may call: each command's name and
// its arguments, in decoding order, with their keys and types. Arguments are
// read one after the other from the page's argument object through the JSON
// record reader; the first that fails decides the error and the handler does
// not run. Keys the command does not read are ignored.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "records/download_job.h"
#include "json/node.h"
#include "json/reader.h"
#include "util/result.h"

namespace app::command_contract {

// A required argument: the key must be present and read as T.
template <class T>
struct Required {
    using type = T;
    // Lets decode_argument choose at compile time, when the key is missing, between failing and
    // returning an empty value.
    static constexpr bool is_optional = false;
    std::string_view key;
};

// An optional argument: absent or null gives no value.
template <class T>
struct Optional {
    using type = std::optional<T>;
    // A missing key decodes to an empty optional instead of an error; a present key is read by
    // json::from_node as std::optional<T>.
    static constexpr bool is_optional = true;
    std::string_view key;
};

template <class Arg>
util::Result<typename Arg::type> decode_argument(std::string_view command, const Arg& arg,
                                                 const json::Node& object) {
    // When the args node is not an object, every key counts as missing. With an array as args, for
    // example, the first Required argument fails and each Optional comes back empty.
    const json::Node* node = object.kind == json::Node::Kind::Object ? object.find(arg.key) : nullptr;
    if (node == nullptr) {
        if constexpr (Arg::is_optional) {
            return typename Arg::type{};
        } else {
            // Example: sign_in with args {"email":"a"} ends here with "invalid args `password` for
            // command `sign_in`: command sign_in missing required key password". The command name
            // appears twice because the format repeats it.
            return util::fail(util::ErrorKind::invalid_argument,
                              "invalid args `{}` for command `{}`: command {} missing required key {}", arg.key,
                              command, command, arg.key);
        }
    }
    auto value = json::from_node<typename Arg::type>(*node);
    // A present key of the wrong type fails with the reader's own message after the key and
    // command. Both failures have kind invalid_argument, so the kind alone does not tell a missing
    // key from a wrong type.
    if (!value) {
        return util::fail(util::ErrorKind::invalid_argument, "invalid args `{}` for command `{}`: {}", arg.key, command,
                          value.error().message);
    }
    return std::move(*value);
}

// Args is a pack of Required or Optional descriptors, and Values is the tuple of their decoded
// types. Example: Required<Text> plus Optional<bool> decodes to std::tuple<std::string,
// std::optional<bool>>.
template <class... Args>
struct Command {
    using Values = std::tuple<typename Args::type...>;

    std::string_view name;
    std::tuple<Args...> args;

    // Class template argument deduction takes Args from these constructor arguments, which is how
    // each inline constexpr declaration below gets its type. A name alone gives a Command with no
    // arguments, whose decode succeeds with an empty tuple whatever the args node holds.
    constexpr Command(std::string_view command_name, Args... arguments)
        : name(command_name), args(std::move(arguments)...) {}

    // Reads the arguments in order; the first failure is the answer.
    util::Result<Values> decode(const json::Node& object) const {
        return decode_from<0>(object, std::tuple<>{});
    }

private:
    template <std::size_t I, class... Done>
    util::Result<Values> decode_from(const json::Node& object, std::tuple<Done...>&& done) const {
        // Base case: every argument has been read, and the accumulated tuple, whose types equal
        // Args::type..., is converted into Values.
        if constexpr (I == sizeof...(Args)) {
            return Values(std::move(done));
        } else {
            auto value = decode_argument(name, std::get<I>(args), object);
            if (!value) return std::unexpected(std::move(value.error()));
            // Each step moves the earlier values into a new tuple one element longer. The six
            // arguments of add_files_to_queue therefore take seven instantiations of decode_from,
            // from I = 0 through I = 6.
            return decode_from<I + 1>(object, std::tuple_cat(std::move(done), std::tuple(std::move(*value))));
        }
    }
};

using Text = std::string;
using TextList = std::vector<std::string>;
using Settings = config::settings::AppSettings;

// The 42 commands. The page never calls has_refresh_token,
// clear_completed_jobs, upload_processed_jobs or get_download_url; they
// answer like the others when called.
inline constexpr Command sign_in{"sign_in", Required<Text>{"email"}, Required<Text>{"password"}};
inline constexpr Command sign_in_2fa{"sign_in_2fa", Required<Text>{"jwt"}, Required<Text>{"code"}};
inline constexpr Command sign_out{"sign_out"};
inline constexpr Command switch_account{"switch_account", Required<Text>{"accountId"}};
inline constexpr Command is_signed_in{"is_signed_in"};
inline constexpr Command has_refresh_token{"has_refresh_token"};
inline constexpr Command get_user_info{"get_user_info"};
inline constexpr Command get_projects{"get_projects"};
inline constexpr Command test_api_connection{"test_api_connection", Required<Text>{"endpoint"}, Required<Text>{"apiKey"}};
inline constexpr Command check_agent_version{"check_agent_version"};
inline constexpr Command get_settings{"get_settings"};
// The whole settings record is read in one step by its from_node reader, and any failure inside it
// is reported under the key settings.
inline constexpr Command save_settings{"save_settings", Required<Settings>{"settings"}};
inline constexpr Command save_last_used_project{"save_last_used_project", Required<Text>{"projectId"}};
inline constexpr Command detect_hardware_encoder_cmd{"detect_hardware_encoder_cmd"};
// Handlers receive these values in this order: paths, project, mode, the required flag, then the
// two optionals. A missing processWithAzure fails the command even when both optional keys are
// present.
inline constexpr Command add_files_to_queue{"add_files_to_queue",
                                        Required<TextList>{"paths"},
                                        Required<Text>{"projectId"},
                                        Required<Text>{"processingMode"},
                                        Required<bool>{"processWithAzure"},
                                        Optional<Text>{"outputDirectory"},
                                        Optional<bool>{"uploadSourceAfterProxy"}};
inline constexpr Command get_all_jobs{"get_all_jobs"};
inline constexpr Command check_hires_proxy_match{"check_hires_proxy_match", Required<Text>{"filename"},
                                             Required<Text>{"projectId"}};
// An Optional can sit between Required arguments. matchedProxyId is read third, and its absence
// does not stop processWithAzure from being read and required.
inline constexpr Command add_hires_file_to_queue{"add_hires_file_to_queue", Required<Text>{"path"},
                                             Required<Text>{"projectId"}, Optional<Text>{"matchedProxyId"},
                                             Required<bool>{"processWithAzure"}};
inline constexpr Command upload_processed_jobs{"upload_processed_jobs", Required<TextList>{"jobIds"}};
inline constexpr Command upload_processed_jobs_with_settings{"upload_processed_jobs_with_settings",
                                                         Required<TextList>{"jobIds"}, Required<Text>{"projectId"},
                                                         Required<bool>{"processWithAzure"}};
inline constexpr Command start_processing{"start_processing"};
inline constexpr Command pause_processing{"pause_processing"};
inline constexpr Command clear_completed_jobs{"clear_completed_jobs"};
inline constexpr Command cancel_job{"cancel_job", Required<Text>{"jobId"}};
inline constexpr Command remove_job{"remove_job", Required<Text>{"jobId"}};
inline constexpr Command retry_job{"retry_job", Required<Text>{"jobId"}};
inline constexpr Command pause_job{"pause_job", Required<Text>{"jobId"}};
inline constexpr Command resume_job{"resume_job", Required<Text>{"jobId"}};
inline constexpr Command open_media_in_browser{"open_media_in_browser", Required<Text>{"projectId"},
                                           Required<Text>{"mediaId"}};
// items is read first, so an error in it is reported before any problem with projectId,
// destination or downloadType.
inline constexpr Command queue_downloads{"queue_downloads", Required<std::vector<records::QueueDownloadItem>>{"items"},
                                     Required<Text>{"projectId"}, Required<Text>{"destination"},
                                     Required<Text>{"downloadType"}};
inline constexpr Command queue_shared_downloads{"queue_shared_downloads",
                                            Required<std::vector<records::QueueSharedDownloadItem>>{"items"},
                                            Required<Text>{"shareToken"}, Required<Text>{"destination"},
                                            Required<Text>{"downloadType"}};
inline constexpr Command start_downloads{"start_downloads"};
inline constexpr Command pause_download{"pause_download", Required<Text>{"jobId"}};
inline constexpr Command resume_download{"resume_download", Required<Text>{"jobId"}};
inline constexpr Command retry_download{"retry_download", Required<Text>{"jobId"}};
inline constexpr Command cancel_download{"cancel_download", Required<Text>{"jobId"}};
inline constexpr Command get_download_jobs{"get_download_jobs"};
inline constexpr Command clear_pending_downloads{"clear_pending_downloads"};
inline constexpr Command clear_completed_downloads{"clear_completed_downloads"};
inline constexpr Command get_project_media{"get_project_media", Required<Text>{"projectId"}};
inline constexpr Command resolve_share_link{"resolve_share_link", Required<Text>{"linkOrToken"}};
// downloadType is the only optional argument here. The handler receives project, media and the
// optional type in exactly this order, and all three are Text.
inline constexpr Command get_download_url{"get_download_url", Required<Text>{"projectId"}, Required<Text>{"mediaId"},
                                      Optional<Text>{"downloadType"}};

// Every command by name, with a check that decodes its arguments and keeps
// nothing (for callers that only need the contract).
struct Entry {
    // The exact command name, as matched by find.
    std::string_view name;
    // Decodes args by this command's contract and keeps only success or the first error.
    util::Status (*check)(const json::Node& args);
};
// Every entry in contract order, backed by the static array in the source file.
std::span<const Entry> all();
// Null when no command has exactly this name.
const Entry* find(std::string_view name);

}  // namespace app::command_contract
