/*
 * Keeps one process-wide registry of named spdlog loggers that all write through a single sink,
 * which escapes and caps each line before passing it to stderr and any added sinks. Levels come
 * from VANTACLIP_LOG as comma-separated items: a bare level sets the default, target=level sets it
 * for targets starting with that prefix, and the longest prefix wins. get creates loggers on first
 * request and reads the environment if nothing has yet; init_from_env rereads it and re-levels
 * every existing logger. Registry state is touched only under its mutex.
 */
#include "util/log.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "util/text.h"

namespace util::log {
namespace {

// The logger's boundary: a line quoting megabytes of outside input (an id, a
// path, a reply body) is cut here, and control characters in it (a line
// break, a terminal escape) are shown escaped, so every record stays one
// line whatever the call site passed.
class CappingSink final : public spdlog::sinks::dist_sink<std::mutex> {
public:
    // stderr is the only destination at first; add_sink adds more.
    CappingSink() : dist_sink({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()}) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string_view payload(msg.payload.data(), msg.payload.size());
        std::string line = util::text::capped_line(util::text::escape_controls(payload));
        // An untouched payload is forwarded as it came, without a copy of the message.
        if (line == payload) {
            dist_sink::sink_it_(msg);
            return;
        }
        // The copy's payload points into line, which lives until this call returns, past the
        // forwarding below.
        spdlog::details::log_msg cut = msg;
        cut.payload = spdlog::string_view_t(line.data(), line.size());
        dist_sink::sink_it_(cut);
    }
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<CappingSink> sink = std::make_shared<CappingSink>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    // Only errors are logged unless the environment says otherwise.
    spdlog::level::level_enum default_level = spdlog::level::err;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> per_target;
    bool initialised = false;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Unknown text sets ok to false and the caller skips the item; "warning" is also accepted for
// "warn".
spdlog::level::level_enum parse_level(std::string_view text, bool& ok) {
    ok = true;
    if (text == "error") return spdlog::level::err;
    if (text == "warn" || text == "warning") return spdlog::level::warn;
    if (text == "info") return spdlog::level::info;
    if (text == "debug") return spdlog::level::debug;
    if (text == "trace") return spdlog::level::trace;
    if (text == "off") return spdlog::level::off;
    ok = false;
    return spdlog::level::err;
}

spdlog::level::level_enum level_for(const Registry& reg, std::string_view target) {
    auto level = reg.default_level;
    std::size_t best = 0;
    for (const auto& [prefix, lvl] : reg.per_target) {
        // With >=, the later of two equal prefixes wins. Given
        // "vantaclip=info,vantaclip_proxy_client_lib::upload=debug", upload loggers get debug and
        // other vantaclip targets info; "=debug" has an empty prefix and matches every target.
        if (target.starts_with(prefix) && prefix.size() >= best) {
            best = prefix.size();
            level = lvl;
        }
    }
    return level;
}

void load_env(Registry& reg) {
    // Reset first, so a reread drops levels from an earlier setting.
    reg.default_level = spdlog::level::err;
    reg.per_target.clear();
    const char* env = std::getenv("VANTACLIP_LOG");
    if (env == nullptr) return;
    std::string_view spec(env);
    while (!spec.empty()) {
        auto comma = spec.find(',');
        std::string_view item = spec.substr(0, comma);
        // The last item has no comma after it; an empty item, such as one after a trailing comma,
        // is an unknown level and skipped.
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        bool ok = false;
        if (auto eq = item.find('='); eq != std::string_view::npos) {
            auto lvl = parse_level(item.substr(eq + 1), ok);
            if (ok) reg.per_target.emplace_back(std::string(item.substr(0, eq)), lvl);
        } else {
            auto lvl = parse_level(item, ok);
            if (ok) reg.default_level = lvl;
        }
    }
}

}  // namespace

void init_from_env() {
    auto& reg = registry();
    std::lock_guard guard(reg.mutex);
    load_env(reg);
    reg.initialised = true;
    // Loggers made later get their level in get; these already exist and would keep their old one.
    for (auto& [target, logger] : reg.loggers) logger->set_level(level_for(reg, target));
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& reg = registry();
    std::lock_guard guard(reg.mutex);
    // A get before any init_from_env still honours the environment.
    if (!reg.initialised) {
        load_env(reg);
        reg.initialised = true;
    }
    // One logger per target name; std::less<> lets the string_view find without building a string.
    if (auto it = reg.loggers.find(target); it != reg.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
    // UTC timestamps with milliseconds; %^ and %$ colour the level name.
    logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n] %v", spdlog::pattern_time_type::utc);
    logger->set_level(level_for(reg, target));
    reg.loggers.emplace(std::string(target), logger);
    return logger;
}

// Every logger shares this one CappingSink, so a sink added here receives all loggers' lines,
// already escaped and capped.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { registry().sink->add_sink(std::move(sink)); }

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().sink->remove_sink(sink); }

}  // namespace util::log
