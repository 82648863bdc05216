/*
 * Wraps the SQLite C API for the store: Connection::open creates the database handle, prepare
 * compiles SQL into a Statement, and the Statement binds parameters, steps through rows and reads
 * columns of the current row. Every failing SQLite call becomes a util::Error through error_of,
 * which prefers the handle's own message over the generic text of the code. A Statement keeps a
 * copy of its Connection's raw handle for error messages but does not own it, so it must not
 * outlive that Connection, whose destructor closes the handle.
 */
#include "store/sqlite.h"

#include <fmt/format.h>

#include "util/text.h"

namespace store::sqlite {
namespace {

// With a handle, the text is the message of the latest call on it; without one, only the generic
// text of code is available. Every error here is tagged ErrorKind::io.
util::Error error_of(sqlite3* db, int code) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return util::Error(util::ErrorKind::io, message != nullptr ? message : sqlite3_errstr(code));
}

// Any code other than the four named ones, SQLITE_BLOB included, reads "Blob".
std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        default: return "Blob";
    }
}

}  // namespace

// Only stmt_ is cleared, so the moved-from destructor skips finalize; db_ is a borrowed handle and
// is simply shared.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

void Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes now, so text may view a temporary that dies
    // before the step; the explicit length means no terminator is needed. Parameter indices count
    // from 1.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void Statement::bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void Statement::bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
void Statement::bind_null(int index) { sqlite3_bind_null(stmt_, index); }
void Statement::bind(int index, const std::optional<std::string>& text) {
    // An empty optional binds NULL, while a present empty string binds empty text.
    if (text) bind(index, std::string_view(*text));
    else bind_null(index);
}

util::Status Statement::bind_unsigned(int index, std::uint64_t value) {
    // INT64_MAX (9223372036854775807) still binds; 9223372036854775808 returns the error and binds
    // nothing, so the parameter keeps its earlier value, NULL if none.
    if (value > static_cast<std::uint64_t>(INT64_MAX)) {
        return util::fail("Value {} of parameter {} is too large to store", value, index);
    }
    bind(index, static_cast<std::int64_t>(value));
    return {};
}

util::Status Statement::bind_unsigned(int index, const std::optional<std::uint64_t>& value) {
    if (!value) {
        bind_null(index);
        return {};
    }
    return bind_unsigned(index, *value);
}

util::Status Statement::execute() {
    int rc = sqlite3_step(stmt_);
    // SQLITE_ROW also counts as success, so a statement that yields rows runs only up to its first
    // row.
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return {};
    return std::unexpected(error_of(db_, rc));
}

util::Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, rc));
}

// The storage class of the current row's value; meaningful only after step returned true.
int Statement::type(int column) const { return sqlite3_column_type(stmt_, column); }

std::string_view Statement::name(int column) const {
    const char* n = sqlite3_column_name(stmt_, column);
    return n != nullptr ? n : "";
}

std::optional<std::string> Statement::text(int column) const {
    // The type is checked first because sqlite3_column_text would otherwise convert a number into
    // text.
    if (type(column) != SQLITE_TEXT) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The byte count is read after the text pointer so it matches the text form, and the explicit
    // size keeps embedded NUL bytes.
    int size = sqlite3_column_bytes(stmt_, column);
    std::string out(data != nullptr ? data : "", static_cast<std::size_t>(size));
    if (!util::text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// No type check here: SQLite converts the value, and a NULL reads as 0, so callers check type
// first.
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

util::Error Statement::type_error(int column) const {
    int t = type(column);
    // A text column that failed only the UTF-8 check gets its own message, e.g. "Invalid UTF-8
    // text at index: 2, name: title"; neither message sets an ErrorKind, unlike error_of.
    if (t == SQLITE_TEXT && !text(column)) return util::Error(fmt::format("Invalid UTF-8 text at index: {}, name: {}", column, name(column)));
    return util::Error(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(t), column, name(column)));
}

util::Result<Connection> Connection::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    // NOMUTEX puts the handle in multi-thread mode: one Connection must not be used by two threads
    // at once. CREATE makes the file when it is missing.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The message is taken before closing, since open may hand back a handle even on failure
        // and its text is gone once it is closed.
        util::Error error = error_of(db, rc);
        sqlite3_close(db);
        return std::unexpected(error);
    }
    // Extended codes only refine error codes, so the comparisons with SQLITE_OK, SQLITE_ROW and
    // SQLITE_DONE still hold.
    sqlite3_extended_result_codes(db, 1);
    // A locked database is retried for up to 5000 ms before the call fails with a busy error.
    sqlite3_busy_timeout(db, 5000);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without the self-check, the handle would be closed and then kept.
    if (this != &other) {
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    if (db_ != nullptr) sqlite3_close(db_);
}

util::Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in sql is compiled; any text after it is ignored.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return Statement(db_, stmt);
}

util::Status Connection::execute_script(std::string_view sql) {
    char* message = nullptr;
    // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
    std::string copy(sql);
    int rc = sqlite3_exec(db_, copy.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message is allocated by SQLite, so it is copied and then released with sqlite3_free.
        std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return util::fail(util::ErrorKind::io, std::move(text));
    }
    return {};
}

util::Status Connection::execute(std::string_view sql) {
    // Runs only the first statement of sql; several statements need execute_script.
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->execute();
}

// Reads the message of the most recent call on the handle, which after a success is SQLite's "not
// an error" text.
std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

}  // namespace store::sqlite
