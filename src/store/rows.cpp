/*
 * Turns a SQLite result row into a Job, DownloadJob or CachedProject. Small readers check a
 * column's storage type and yield either a value or an error, and lenient and mapped wrap a
 * from_str function into such a reader. RowReader chains these reads, keeps the first error and
 * skips every later read, so each read_*_row answers the filled record or that single error.
 * Several readers turn malformed but present text into a default instead of failing.
 */
#include "store/rows.h"

#include "json/reader.h"
#include "util/text.h"

namespace store::rows {
namespace {

using sqlite::Statement;

// Whatever text() cannot give as a string fails with the statement's own type error for that
// column; no default is substituted here.
util::Result<std::string> read_text(const Statement& s, int c) {
    if (auto t = s.text(c)) return std::move(*t);
    return std::unexpected(s.type_error(c));
}

// NULL is checked first, so only a present value that is not text reaches the failure in
// read_text.
util::Result<std::optional<std::string>> read_optional_text(const Statement& s, int c) {
    if (s.type(c) == SQLITE_NULL) return std::optional<std::string>{};
    auto t = read_text(s, c);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

// Only the INTEGER storage class passes, and a stored -5 fails with a message naming the column
// index, while 0 and above are widened unchanged.
util::Result<std::uint64_t> read_unsigned(const Statement& s, int c) {
    if (s.type(c) != SQLITE_INTEGER) return std::unexpected(s.type_error(c));
    std::int64_t v = s.integer(c);
    if (v < 0) return util::fail("Integer {} out of range at index {}", v, c);
    return static_cast<std::uint64_t>(v);
}

util::Result<std::optional<std::uint64_t>> read_optional_unsigned(const Statement& s, int c) {
    if (s.type(c) == SQLITE_NULL) return std::optional<std::uint64_t>{};
    auto v = read_unsigned(s, c);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::uint64_t>(*v);
}

// An INTEGER column is accepted too, so a progress stored as 1 reads as 1.0; text and NULL fail.
util::Result<double> read_real(const Statement& s, int c) {
    if (s.type(c) == SQLITE_FLOAT) return s.real(c);
    if (s.type(c) == SQLITE_INTEGER) return static_cast<double>(s.integer(c));
    return std::unexpected(s.type_error(c));
}

// NULL is false; an integer is true when non-zero.
util::Result<bool> read_flag(const Statement& s, int c) {
    if (s.type(c) == SQLITE_NULL) return false;
    if (s.type(c) == SQLITE_INTEGER) return s.integer(c) != 0;
    // Any other storage class, such as the text "1", fails instead of being read as true.
    return std::unexpected(s.type_error(c));
}

// A text that is not a time reads as the time of reading.
util::Result<util::time::Timestamp> read_time(const Statement& s, int c) {
    auto t = read_text(s, c);
    if (!t) return std::unexpected(t.error());
    // Only a column read_text rejects fails; text that parse_rfc3339 rejects becomes the current
    // time, so two reads of the same row can give different times.
    return util::time::parse_rfc3339(*t).value_or(util::time::now());
}

util::Result<std::filesystem::path> read_path(const Statement& s, int c) {
    auto t = read_text(s, c);
    if (!t) return std::unexpected(t.error());
    return std::filesystem::path(*t);
}

util::Result<std::optional<std::filesystem::path>> read_optional_path(const Statement& s, int c) {
    auto t = read_optional_text(s, c);
    if (!t) return std::unexpected(t.error());
    if (!*t) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(std::filesystem::path(**t));
}

// A stored text read through one of the lenient enumeration readers; NULL
// gives the fallback.
template <class E>
auto lenient(E (*from_str)(std::string_view), E fallback) {
    // The function pointer and fallback are captured by value, so the returned reader stays usable
    // after lenient returns.
    return [from_str, fallback](const Statement& s, int c) -> util::Result<E> {
        if (s.type(c) == SQLITE_NULL) return fallback;
        auto t = read_text(s, c);
        if (!t) return std::unexpected(t.error());
        return from_str(*t);
    };
}

// A required text mapped to a value through a lenient from_str.
template <class E>
auto mapped(E (*from_str)(std::string_view)) {
    // Unlike lenient, NULL gets no special case here and is handled exactly as read_text handles
    // it.
    return [from_str](const Statement& s, int c) -> util::Result<E> {
        auto t = read_text(s, c);
        if (!t) return std::unexpected(t.error());
        return from_str(*t);
    };
}

// Exactly "Nvenc", "Qsv" or "VideoToolbox"; any other text is None.
util::Result<std::optional<config::settings::HardwareEncoder>> read_encoder(const Statement& s, int c) {
    using config::settings::HardwareEncoder;
    if (s.type(c) == SQLITE_NULL) return std::optional<HardwareEncoder>{};
    auto t = read_text(s, c);
    if (!t) return std::unexpected(t.error());
    // Unknown text becomes HardwareEncoder::None rather than an error, while NULL stays an empty
    // optional, distinct from None.
    auto value = json::enum_from_text<HardwareEncoder>(*t);
    return std::optional<HardwareEncoder>(value.value_or(HardwareEncoder::None));
}

// Text that does not read as an UploadProgress is no progress at all.
util::Result<std::optional<records::UploadProgress>> read_upload_progress(const Statement& s, int c) {
    if (s.type(c) == SQLITE_NULL) return std::optional<records::UploadProgress>{};
    auto t = read_text(s, c);
    if (!t) return std::unexpected(t.error());
    auto progress = json::from_text<records::UploadProgress>(*t);
    // A parse failure is dropped and the job simply has no upload progress, so a damaged value
    // never makes the whole row fail.
    if (!progress) return std::optional<records::UploadProgress>{};
    return std::optional<records::UploadProgress>(std::move(*progress));
}

// Text that does not read as a file version is no version: the job cannot
// tell, and acts as one stored before versions were kept.
util::Result<std::optional<util::FileVersion>> read_file_version(const Statement& s, int c) {
    // Every non-text type, NULL included, is no version, so this reader never fails; the
    // dereference of text(c) below relies on this TEXT check.
    if (s.type(c) != SQLITE_TEXT) return std::optional<util::FileVersion>{};
    auto version = json::from_text<util::FileVersion>(*s.text(c));
    if (!version) return std::optional<util::FileVersion>{};
    return std::optional<util::FileVersion>(*version);
}

// Reads columns into fields in the order asked; the first failure is the
// row's error and the rest are skipped.
class RowReader {
public:
    explicit RowReader(const Statement& statement) : statement_(statement) {}

    template <class Field, class Reader>
    RowReader& read(Field& field, Reader reader, int column) {
        // Once an error is held, each later read leaves its field at the value it already had.
        if (error_) return *this;
        auto value = reader(statement_, column);
        if (!value) error_ = std::move(value.error());
        else field = std::move(*value);
        return *this;
    }

    template <class T>
    util::Result<T> finish(T&& value) {
        // Answers the held error in place of the record, so a partly filled record never reaches
        // the caller.
        if (error_) return std::unexpected(std::move(*error_));
        return std::forward<T>(value);
    }

private:
    // Held by reference, so a RowReader must not outlive the statement it reads.
    const Statement& statement_;
    std::optional<util::Error> error_;
};

}  // namespace

util::Result<records::Job> read_job_row(const Statement& s) {
    records::Job out;
    RowReader r(s);
    // Fields are read in this order, not column order; an unreadable column 10 stops everything
    // after it, and the error names column 10. Columns 0 to 23 are read.
    r.read(out.upload_progress, read_upload_progress, 10)
        .read(out.hardware_encoder, read_encoder, 11)
        .read(out.proxy_path, read_optional_path, 2)
        .read(out.processing_mode, lenient(records::processing_mode_from_str, records::ProcessingMode::Normal), 15)
        .read(out.process_with_azure, read_flag, 16)
        .read(out.job_type, lenient(records::job_type_from_str, records::JobType::Proxy), 17)
        .read(out.matched_proxy_id, read_optional_text, 18)
        .read(out.output_directory, read_optional_path, 19)
        .read(out.upload_source_after_proxy, read_flag, 20)
        .read(out.id, read_text, 0)
        .read(out.source_path, read_path, 1)
        .read(out.file_size, read_unsigned, 3)
        .read(out.proxy_file_size, read_optional_unsigned, 4)
        .read(out.status, mapped(records::job_status_from_str), 5)
        .read(out.progress, read_real, 6)
        .read(out.error_message, read_optional_text, 7)
        .read(out.project_id, read_text, 8)
        .read(out.upload_id, read_optional_text, 9)
        .read(out.created_at, read_time, 12)
        .read(out.updated_at, read_time, 13)
        .read(out.media_id, read_optional_text, 14)
        .read(out.local_proxy_path, read_optional_path, 21)
        .read(out.source_version, read_file_version, 22)
        .read(out.local_proxy_version, read_file_version, 23);
    return r.finish(std::move(out));
}

util::Result<records::DownloadJob> read_download_row(const Statement& s) {
    records::DownloadJob out;
    // Unlike read_time, an expiry that does not parse stays empty instead of becoming now.
    auto expiry = [](const Statement& st, int c) -> util::Result<std::optional<util::time::Timestamp>> {
        if (st.type(c) == SQLITE_NULL) return std::optional<util::time::Timestamp>{};
        auto t = read_text(st, c);
        if (!t) return std::unexpected(t.error());
        return util::time::parse_rfc3339(*t);
    };
    RowReader r(s);
    // Column 10 comes first, so its error wins over any error in the columns after it.
    r.read(out.url_expires_at, expiry, 10)
        .read(out.id, read_text, 0)
        .read(out.media_id, read_text, 1)
        .read(out.project_id, read_text, 2)
        .read(out.filename, read_text, 3)
        .read(out.destination_path, read_path, 4)
        .read(out.status, mapped(records::download_status_from_str), 5)
        .read(out.progress, read_real, 6)
        .read(out.bytes_downloaded, read_unsigned, 7)
        .read(out.total_bytes, read_unsigned, 8)
        .read(out.download_url, read_optional_text, 9)
        .read(out.error_message, read_optional_text, 11)
        .read(out.created_at, read_time, 12)
        .read(out.updated_at, read_time, 13);
    // Any value of these reads, whatever was stored.
    out.download_type = s.text(14).value_or("original");
    out.share_token = s.text(15);
    out.validator = s.text(16);
    // listed_size keeps its default unless column 17 holds a positive integer, so 0, negatives and
    // NULL all leave it unset.
    if (s.type(17) == SQLITE_INTEGER && s.integer(17) > 0) out.listed_size = static_cast<std::uint64_t>(s.integer(17));
    // Only a stored 0 says the row has its own part file.
    out.legacy_part_file = !(s.type(18) == SQLITE_INTEGER && s.integer(18) == 0);
    // The direct assignments above happen even after a failed read, but finish then answers the
    // error and the record is dropped.
    return r.finish(std::move(out));
}

util::Result<CachedProject> read_cached_project_row(const Statement& s) {
    // can_edit must be an integer in the 32-bit range.
    auto can_edit = [](const Statement& st, int c) -> util::Result<bool> {
        if (st.type(c) != SQLITE_INTEGER) return std::unexpected(st.type_error(c));
        std::int64_t v = st.integer(c);
        // With 1 the value is true, with 0 it is false, and 3000000000 fails as out of range; any
        // other in-range value that is not 0 is true.
        if (v < INT32_MIN || v > INT32_MAX) return util::fail("Integer {} out of range at index {}", v, c);
        return v != 0;
    };
    CachedProject project;
    RowReader r(s);
    r.read(project.id, read_text, 0)
        .read(project.name, read_text, 1)
        .read(project.role, read_optional_text, 2)
        .read(project.can_edit, can_edit, 3);
    return r.finish(std::move(project));
}

}  // namespace store::rows
