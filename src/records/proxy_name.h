#pragma once
// The "_proxy" naming rule in one place: how a proxy's file name is made
// from its source's, and how a name is told to be a proxy's and matched
// with its source.
#include <string>
#include <string_view>

namespace records::proxy_name {

inline constexpr std::string_view kSuffix = "_proxy";

// "{stem}_proxy.mp4" for a file name; "output" stands in for a missing stem.
std::string for_source(std::string_view file_name);

// "{stem}_{first 8 of the job id}_proxy.mp4": the encoder's output, unique
// per job in the shared proxy folder.
std::string for_job(std::string_view file_name, std::string_view job_id);

// Whether the name before its last "." ends in "_proxy", in any case.
bool is_proxy(std::string_view file_name);

// The key under which a source file and its proxy match by name: the name
// before its last ".", lower-cased, without a trailing "_proxy".
std::string base_name(std::string_view file_name);

// The stem without one trailing "_proxy" (exact case).
std::string_view without_suffix(std::string_view stem);

}  // namespace records::proxy_name
