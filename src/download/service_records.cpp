#include "download/service_records.h"

namespace download::service_records {

// Builds the page's copy of a shared item with its keys in fixed order; each absent optional text
// becomes an explicit null, so every key is always present.
nlohmann::ordered_json to_json(const SharedMediaItem& item) {
    auto text_or_null = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out;
    out["filename"] = item.filename;
    out["mimetype"] = item.mimetype;
    out["thumbnail"] = text_or_null(item.thumbnail);
    out["download_url"] = item.download_url;
    out["has_proxy"] = item.has_proxy;
    out["has_original"] = item.has_original;
    out["proxy_filename"] = text_or_null(item.proxy_filename);
    return out;
}

}  // namespace download::service_records
