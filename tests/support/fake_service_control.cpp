// The fake service's faults, set over HTTP: a test that runs the fake as a
// process of its own (vantaclip-fake-service --remote-faults, as the browser
// flows do) holds and releases requests as an in-process test does with
// inject() and release_held().
//
//   POST /__faults          {"kind", "method", "path", "status", "body", "delay_ms", "times",
//                            "hold_after"}: injects one fault; kind is one of "reply", "delay",
//                            "drop", "truncate", "reset_body", "hold", "short_unsized", "hold_body"
//   POST /__faults/release  lets every held request go on
//   POST /__faults/clear    drops the faults not used up yet
//   GET  /__faults/held     {"held": N}: the requests held right now
//
// Without --remote-faults these paths are not found, like any other unknown
// path. They are never recorded and never hit by a fault.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "fake_service.h"
#include "fake_service_internal.h"

namespace test_support {

namespace {

constexpr std::array<std::pair<const char*, Fault::Kind>, 8> kKinds{{
    {"reply", Fault::Kind::Reply},
    {"delay", Fault::Kind::Delay},
    {"drop", Fault::Kind::Drop},
    {"truncate", Fault::Kind::Truncate},
    {"reset_body", Fault::Kind::ResetBody},
    {"hold", Fault::Kind::Hold},
    {"short_unsized", Fault::Kind::ShortUnsized},
    {"hold_body", Fault::Kind::HoldBody},
}};

// The fault a request describes; nothing when it names no known kind or a
// field has the wrong type.
std::optional<Fault> fault_from(const nlohmann::json& body) {
    auto kind = fake::string_member(body, "kind");
    auto path = fake::string_member(body, "path");
    if (!kind || !path) return std::nullopt;
    Fault fault;
    const auto* named = std::find_if(kKinds.begin(), kKinds.end(), [&](const auto& entry) { return *kind == entry.first; });
    if (named == kKinds.end()) return std::nullopt;
    fault.kind = named->second;
    fault.path = *path;
    try {
        fault.method = body.value("method", std::string{});
        fault.status = body.value("status", 500);
        fault.body = body.value("body", std::string{});
        fault.delay = std::chrono::milliseconds(body.value("delay_ms", 0));
        fault.times = body.value("times", 1);
        fault.hold_after = body.value("hold_after", std::uint64_t{0});
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return fault;
}

}  // namespace

void FakeService::add_remote_fault_routes() {
    // Answers 404 unless the fake was started to take faults over HTTP.
    auto enabled = [this](httplib::Response& res) {
        if (config_.remote_faults) return true;
        fake::reply_message(res, 404, "Not found");
        return false;
    };
    server_->Post("/__faults", [this, enabled](const httplib::Request& req, httplib::Response& res) {
        if (!enabled(res)) return;
        auto body = fake::json_body(req, res);
        if (!body) return;
        auto fault = fault_from(*body);
        if (!fault) return fake::reply_message(res, 400, "Not a fault: " + req.body);
        inject(std::move(*fault));
        fake::reply_json(res, 200, nlohmann::ordered_json{{"ok", true}});
    });
    server_->Post("/__faults/release", [this, enabled](const httplib::Request&, httplib::Response& res) {
        if (!enabled(res)) return;
        release_held();
        fake::reply_json(res, 200, nlohmann::ordered_json{{"ok", true}});
    });
    server_->Post("/__faults/clear", [this, enabled](const httplib::Request&, httplib::Response& res) {
        if (!enabled(res)) return;
        clear_faults();
        fake::reply_json(res, 200, nlohmann::ordered_json{{"ok", true}});
    });
    server_->Get("/__faults/held", [this, enabled](const httplib::Request&, httplib::Response& res) {
        if (!enabled(res)) return;
        fake::reply_json(res, 200, nlohmann::ordered_json{{"held", held()}});
    });
}

}  // namespace test_support
