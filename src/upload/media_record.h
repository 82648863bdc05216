#pragma once
// The media record of an upload the service completed in an earlier run of
// its job: that run may have stopped while the record was being made, so a
// resumed job looks for it before it asks for one.
#include <optional>
#include <string>
#include <string_view>

#include "service/session.h"
#include "util/result.h"

namespace upload::multipart {

// The id of the project's media item stored under the upload's object key
// (its "storage_path"; another file of the same name has another key),
// searched for by the source file's name as the duplicate check does. None
// when no item says so, also when the search is refused or its answer
// cannot be read (logged at warn). A send failure or a refused sign-in is
// an error worded by the session, as for every call of the upload.
util::Result<std::optional<std::string>> find_media_record(const service::Session& session,
                                                           std::string_view project_id, std::string_view file_name,
                                                           std::string_view object_key);

}  // namespace upload::multipart
