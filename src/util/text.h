#pragma once
// Text helpers shared by the records: UTF-8 checks, Unicode lower-casing and
// the file-name rules of the queue.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util::text {

// Whether the bytes are UTF-8 (NUL bytes, U+0000, included).
bool is_valid_utf8(std::string_view text);
// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// Lower-cases by the Unicode rules.
std::string to_lower(std::string_view text);

// A path's native bytes as UTF-8 text, or none when they are not valid UTF-8.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);
// The last component of a path as text, or none when the path has none (as
// "/" or "..") or it is not valid UTF-8.
std::optional<std::string> file_name(const std::filesystem::path& path);
// The last component without its last extension: clip.mov → clip,
// a.tar.gz → a.tar, .bashrc → .bashrc, name → name. None as for file_name.
std::optional<std::string> file_stem(const std::filesystem::path& path);

// Blank characters by the C locale's isspace: space, tab, CR, LF, FF, VT.
inline constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";

// The text without leading and trailing characters from `chars` (space and
// tab unless told otherwise).
std::string_view trim(std::string_view text, std::string_view chars = " \t");

// The longest start of the text of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// The most bytes a file name may have.
inline constexpr std::size_t kFileNameMax = 255;

// head then tail, head shortened (never inside a UTF-8 sequence) so the
// whole stays within kFileNameMax bytes; the tail is kept whole.
std::string fitted_file_name(std::string_view head, std::string_view tail);

// "{stem}{tag}{extension}" of a file name ("clip.mov", " (2)" gives
// "clip (2).mov"; an empty tag leaves the name as it is), the stem shortened
// so the whole stays within kFileNameMax bytes. An extension too long to
// keep beside the tag and some of the stem counts as part of the stem.
std::string tagged_file_name(std::string_view name, std::string_view tag = {});

// The n-th name tried for a file that must not take another file's name:
// the name itself for n <= 1, then "{stem} (2){extension}", "{stem} (3)...".
std::string numbered_file_name(std::string_view name, int n);

// How much of outside input (a command name or argument, a reply body, an
// id) an error text or log line quotes.
inline constexpr std::size_t kQuoteLimit = 300;

// The text as an error text or log line may quote it: whole when it is at
// most `limit` bytes, else its first `limit` bytes (never ending inside a
// UTF-8 sequence) followed by "... (N bytes cut)".
std::string capped(std::string_view text, std::size_t limit = kQuoteLimit);

// How long a whole error reply to the page or a log line may grow: its own
// wording and a few quoted pieces. The boundaries (the dispatcher's reply,
// the page's answer, the log sink) hold every text to it, so a call site
// quoting outside input cannot forget the cap.
inline constexpr std::size_t kLineLimit = 1024;

// The text whole when it is at most kLineLimit bytes, else cut (never inside
// a UTF-8 sequence) so that it ends in "... (N bytes cut)" and stays within
// kLineLimit bytes: capping a capped line leaves it as it is.
std::string capped_line(std::string_view text);

// Whether a character makes a text read otherwise than it is written:
// the control characters (C0, DEL, C1), the Unicode line and paragraph
// separators, and the bidirectional marks (U+061C, U+200E, U+200F),
// embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069), with
// which "exe.mov" can be made to show as "vom.exe".
bool is_control_character(char32_t c);

// The text as one line of a log: each control character (above) becomes a
// visible escape ("\n", "\r", "\t", "\x1b", "\u0085", "\u2028"), and a
// byte that is not part of valid UTF-8 becomes "\xNN". Everything else is
// kept as it is, backslashes included, so escaping an escaped text changes
// nothing.
std::string escape_controls(std::string_view text);

// The text with each control character (above), and each byte that is not
// part of valid UTF-8, replaced by `replacement`.
std::string replace_controls(std::string_view text, char replacement = '_');

}  // namespace util::text
