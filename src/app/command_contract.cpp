/*
 * Builds the runtime list of the commands declared in the contract header and looks them up by
 * name. Each entry pairs a command's name with a check function made for that command. The check
 * decodes the arguments the same way the dispatcher does, then drops the values.
 */
#include "app/command_contract.h"

#include <algorithm>

namespace app::command_contract {
namespace {

// One instance is made per command object. Only the error is kept, so success means every argument
// decoded.
template <const auto& command>
util::Status check(const json::Node& args) {
    auto values = command.decode(args);
    if (!values) return std::unexpected(std::move(values.error()));
    return {};
}

template <const auto& command>
constexpr Entry entry() {
    return Entry{command.name, &check<command>};
}

const std::array kAll{
    entry<sign_in>(), entry<sign_in_2fa>(), entry<sign_out>(), entry<switch_account>(), entry<is_signed_in>(),
    entry<has_refresh_token>(), entry<get_user_info>(), entry<get_projects>(), entry<test_api_connection>(),
    entry<check_agent_version>(), entry<get_settings>(), entry<save_settings>(), entry<save_last_used_project>(),
    entry<detect_hardware_encoder_cmd>(), entry<add_files_to_queue>(), entry<get_all_jobs>(),
    entry<check_hires_proxy_match>(), entry<add_hires_file_to_queue>(), entry<upload_processed_jobs>(),
    entry<upload_processed_jobs_with_settings>(), entry<start_processing>(), entry<pause_processing>(),
    entry<clear_completed_jobs>(), entry<cancel_job>(), entry<remove_job>(), entry<retry_job>(), entry<pause_job>(),
    entry<resume_job>(), entry<open_media_in_browser>(), entry<queue_downloads>(), entry<queue_shared_downloads>(),
    entry<start_downloads>(), entry<pause_download>(), entry<resume_download>(), entry<retry_download>(),
    entry<cancel_download>(), entry<get_download_jobs>(), entry<clear_pending_downloads>(),
    entry<clear_completed_downloads>(), entry<get_project_media>(), entry<resolve_share_link>(),
    entry<get_download_url>(),
};
// Keeps this list at the header's stated count of 42; adding or dropping an entry here without
// changing the number stops the build.
static_assert(kAll.size() == 42);

}  // namespace

std::span<const Entry> all() { return kAll; }

// Scans in list order and returns the first entry whose name matches exactly, or null when none
// does.
const Entry* find(std::string_view name) {
    auto it = std::ranges::find(kAll, name, &Entry::name);
    return it == kAll.end() ? nullptr : &*it;
}

}  // namespace app::command_contract
