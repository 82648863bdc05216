#pragma once
// Console log on standard error, one spdlog logger per target (the module
// path, e.g. "vantaclip_proxy_client_lib::queue::persistence"). The level
// comes from the VANTACLIP_LOG environment variable: "error" (the default),
// "warn", "info", "debug", "trace" or "off". A comma-separated list may also
// set a level per target prefix: "info,vantaclip_proxy_client_lib::api=debug".
#include <memory>
#include <string_view>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace util::log {

std::shared_ptr<spdlog::logger> get(std::string_view target);

// Re-reads VANTACLIP_LOG (tests and start-up call it; loggers made before it
// are updated too).
void init_from_env();

// Every line of every logger passes one sink that escapes its control
// characters (util::text::escape_controls) and holds it to
// util::text::kLineLimit bytes before it reaches standard error or a sink
// added here (tests add one to read the lines as written).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace util::log
