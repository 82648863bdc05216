#pragma once
// The service calls of the downloads: a project's media list and the
// download URL of one of its items (signed in, through the Session with its
// refresh on 401), and the media behind a share link and the download URL of
// a shared item (no credentials but the share token in the query).
//
// Ids, tokens and names are percent-encoded into the request target. Log
// lines and errors never show a share token or a download URL's query.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "download/service_records.h"
#include "service/session.h"
#include "util/result.h"

namespace download::service_calls {

// The signed-in calls: the bearer token given; a token renewed on a 401 lives
// only as long as the call.
struct SignedIn {
    std::shared_ptr<service::Refresher> refresher;
    std::string endpoint;
    std::string token;
};

// Answers true when the caller no longer wants the answer (a pause, the
// application's quit): the request then stops as a cancelled error.
using StopRequested = std::function<bool()>;

// GET /api/project/{p}/media/{m}/download-url?type={t}: the URL to fetch.
util::Result<std::string> get_download_url(const SignedIn& account, std::string_view project_id,
                                           std::string_view media_id, std::string_view download_type,
                                           StopRequested stop_requested = {});

// GET /api/project/{p}/media?per_page=1000&thumbnail=true: the first 1,000
// items the service gives.
util::Result<std::vector<service_records::ApiMediaItem>> get_project_media(const SignedIn& account, std::string_view project_id);

// The calls with a share token: no credentials of the user; the
// application's refresher only for its stop signal.
struct Shared {
    std::shared_ptr<service::Refresher> refresher;
    std::string endpoint;
};

// GET {base}/api/media/shared?token={t}: the items behind a share token.
util::Result<std::vector<service_records::SharedMediaItem>> get_shared_media(const Shared& service,
                                                                 std::string_view share_token);

// GET {base}/api/media/shared/download-url?token=&filename=&type=: the URL
// to fetch a shared file from.
util::Result<std::string> get_shared_download_url(const Shared& service, std::string_view share_token,
                                                  std::string_view filename, std::string_view download_type,
                                                  StopRequested stop_requested = {});

}  // namespace download::service_calls
