#pragma once
// The client of the service API for one operation: every request carries the
// current bearer token, and an HTTP 401 makes it renew the token once with
// the stored refresh token and repeat the request once. A token renewed here
// lives in this object only (never in the settings); a rotated refresh token
// is stored at once for the whole system.
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/media.h"
#include "http/client.h"
#include "util/result.h"

namespace api {

enum class RefreshOutcome { Refreshed, NotRefreshed };

class ApiClient {
public:
    // base_url loses every trailing "/". The HTTP client has a 300-second
    // total time-out and a cookie jar of its own.
    ApiClient(std::string_view base_url, std::string token);

    // One request with the current token; a response of any status.
    util::Result<http::Response> make_request(std::string_view method, const std::string& url,
                                              const std::optional<nlohmann::ordered_json>& body) const;
    // base_url followed directly by path; at most one refresh and one repeat.
    util::Result<http::Response> request_with_retry(std::string_view method, std::string_view path,
                                                    const std::optional<nlohmann::ordered_json>& body) const;
    util::Result<http::Response> get(std::string_view path) const;

    // Runs one refresh, or waits 100 ms for the one another task of this
    // object is running and answers Refreshed.
    util::Result<RefreshOutcome> refresh_token() const;
    // One pass of the refresh exchange.
    util::Result<RefreshOutcome> do_refresh() const;

    // The download URL of a project media item ("original" or "proxy").
    util::Result<std::string> get_download_url(std::string_view project_id, std::string_view media_id,
                                               std::string_view download_type) const;
    // The project's media list (the first 1,000 items the service gives).
    util::Result<std::vector<ApiMediaItem>> get_project_media(std::string_view project_id) const;

    const std::string& base_url() const { return base_url_; }
    std::string token() const;

private:
    struct TokenState {
        mutable std::shared_mutex mutex;
        std::string token;
    };
    struct RefreshFlag {
        mutable std::shared_mutex mutex;
        bool refreshing = false;
    };

    std::string base_url_;
    std::shared_ptr<http::Client> client_;
    std::shared_ptr<TokenState> token_;
    std::shared_ptr<RefreshFlag> is_refreshing_;
};

}  // namespace api
