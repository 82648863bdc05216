/*
 * Sends the multipart upload's service calls: each call writes its request record with a to_json
 * overload and posts it through api_request_with_refresh, which logs token refresh events, turns
 * failed outcomes into the session's worded error and decodes a 2xx body into the reply record.
 * refresh_failure_text words a refresh failure for those log lines, and upload_session_options
 * builds the session options for the upload's calls.
 */
#include "upload/messages.h"

#include <fmt/format.h>

#include "http/status.h"
#include "json/writer.h"
#include "http/url.h"
#include "util/log.h"

namespace upload::multipart {

namespace {

auto logger() { return util::log::get("vantaclip_proxy_client_lib::upload::multipart"); }

// One call through the upload's session: the bearer token, one refresh and
// one repeat on 401 (the session does both and calls the token callback), the
// outcome worded by the session's options, a 2xx body decoded as T.
template <class T>
util::Result<T> api_request_with_refresh(const service::Session& session, std::string_view path,
                                         const nlohmann::ordered_json& body) {
    // The refresh after a 401 and the single repeat happen inside send; this function only sees
    // the final outcome.
    service::Outcome outcome = session.send("POST", path, body);
    // A refresh that failed is logged at error with its reason; one that succeeded is logged at
    // info. Both then reach the ok() check below.
    if (outcome.kind == service::Outcome::Kind::RefreshFailed) {
        logger()->info("Got 401 Unauthorized - token may have expired");
        logger()->error("Token refresh failed: {}", refresh_failure_text(outcome.refresh_failure));
    } else if (outcome.refreshed) {
        logger()->info("Got 401 Unauthorized - token may have expired");
        logger()->info("Token refreshed, retrying request...");
    }
    // Any outcome that is not ok() becomes the session's error; a 2xx body that does not decode as
    // T is returned as the decode error.
    if (!outcome.ok()) return std::unexpected(session.error_for(outcome));
    return service::Session::decode<T>(outcome.response);
}

}  // namespace

std::string refresh_failure_text(const service::RefreshFailure& failure) {
    using Kind = service::RefreshFailure::Kind;
    // A missing refresh token gets fixed sign-in advice; a refusal gets its status text and the
    // refusal's body; the remaining kinds pass on their detail text.
    switch (failure.kind) {
        case Kind::NoRefreshToken:
            return "No refresh token stored. Please sign in again from Settings.";
        case Kind::Refused:
            return fmt::format("Token refresh failed ({}): {}", http::status_text(failure.status), failure.body);
        case Kind::SendFailed:
        case Kind::Unreadable:
            return failure.detail;
    }
    // Reached only for a kind value outside the ones listed above.
    return failure.detail;
}

nlohmann::ordered_json to_json(const StartUploadRequest& request) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["fileName"] = request.file_name;
    out["projectId"] = request.project_id;
    // file_size is written as an unsigned JSON number.
    out["fileSize"] = request.file_size;
    out["fileType"] = request.file_type;
    return out;
}

nlohmann::ordered_json to_json(const GetResumeUrlsRequest& request) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["uploadId"] = request.upload_id;
    out["projectId"] = request.project_id;
    return out;
}

nlohmann::ordered_json to_json(const UpdateChunkStatusRequest& request) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["uploadId"] = request.upload_id;
    out["partNumber"] = request.part_number;
    out["etag"] = request.etag;
    out["projectId"] = request.project_id;
    return out;
}

nlohmann::ordered_json to_json(const FileInfo& file) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["type"] = file.type;
    out["name"] = file.name;
    return out;
}

nlohmann::ordered_json to_json(const CreateMediaRequest& request) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // file is nested as its own object with the keys type and name.
    out["file"] = to_json(request.file);
    out["process_with_azure"] = request.process_with_azure;
    // The metadata is an unordered nlohmann::json, converted to ordered_json through its text
    // form; when it is unset, the key is left out.
    if (request.metadata) out["metadata"] = nlohmann::ordered_json::parse(json::dump(*request.metadata));
    return out;
}

service::SessionOptions upload_session_options(std::function<void(const std::string&)> on_token_refreshed) {
    return service::SessionOptions::refreshing(std::chrono::seconds(300), std::move(on_token_refreshed))
        .without_cookies();
}

util::Result<StartUploadResponse> start_upload(const service::Session& session, const StartUploadRequest& request) {
    // The reply must carry every StartUploadResponse field, the nested dynamicConfig included, or
    // the call fails on decoding.
    return api_request_with_refresh<StartUploadResponse>(session, "/api/project/media/start-upload",
                                                         to_json(request));
}

util::Result<ResumeUrlsResponse> get_resume_urls(const service::Session& session, const GetResumeUrlsRequest& request) {
    return api_request_with_refresh<ResumeUrlsResponse>(session, "/api/project/media/get-resume-urls",
                                                        to_json(request));
}

util::Result<NextBatchResponse> get_next_batch(const service::Session& session, const GetResumeUrlsRequest& request) {
    return api_request_with_refresh<NextBatchResponse>(session, "/api/project/media/get-next-batch", to_json(request));
}

util::Result<ChunkStatusResponse> update_chunk_status(const service::Session& session,
                                                      const UpdateChunkStatusRequest& request) {
    return api_request_with_refresh<ChunkStatusResponse>(session, "/api/project/media/update-chunk-status",
                                                         to_json(request));
}

util::Result<CompleteUploadResponse> complete_upload(const service::Session& session,
                                                     const GetResumeUrlsRequest& request) {
    return api_request_with_refresh<CompleteUploadResponse>(session, "/api/project/media/complete-upload",
                                                            to_json(request));
}

util::Result<CreateMediaResponse> create_media_record(const service::Session& session, std::string_view project_id,
                                                      const CreateMediaRequest& request) {
    // The project id comes from the job; encoded so it can only name a project.
    std::string path = "/api/project/" + http::percent_encode(project_id) + "/media";
    // The only call with the project id in its path; the other five calls post to fixed paths and
    // carry the project id in their bodies.
    return api_request_with_refresh<CreateMediaResponse>(session, path, to_json(request));
}

}  // namespace upload::multipart
