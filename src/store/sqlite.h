#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared
// statements with numbered parameters, and typed column access that reports
// what it found when a value has the wrong storage class.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <sqlite3.h>

#include "util/result.h"

namespace store::sqlite {

class Connection;

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    void bind(int index, std::string_view text);
    void bind(int index, std::int64_t value);
    void bind(int index, double value);
    void bind_null(int index);
    void bind(int index, const std::optional<std::string>& text);
    // Unsigned values above the signed 64-bit range cannot be stored.
    util::Status bind_unsigned(int index, std::uint64_t value);
    util::Status bind_unsigned(int index, const std::optional<std::uint64_t>& value);

    // Runs a statement that returns no rows.
    util::Status execute();
    // Steps to the next row: true for a row, false when done.
    util::Result<bool> step();

    // Column access on the current row.
    int type(int column) const;
    std::string_view name(int column) const;
    // The text of a column, or none when it is not text (or not UTF-8).
    std::optional<std::string> text(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;

    // "Invalid column type Null at index: 0, name: id"
    util::Error type_error(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Connection {
public:
    static util::Result<Connection> open(const std::filesystem::path& file);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    ~Connection();

    util::Result<Statement> prepare(std::string_view sql);
    // Runs several statements in turn; the first failure ends the script.
    util::Status execute_script(std::string_view sql);
    util::Status execute(std::string_view sql);

    std::string last_error() const;
    sqlite3* raw() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

}  // namespace store::sqlite
