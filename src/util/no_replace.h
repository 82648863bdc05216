#pragma once
// Moving a finished file to its name without ever replacing a file that is
// already there (the user's own, another program's, another download's),
// also when another writer takes that name at the same moment.
#include <filesystem>

#include "util/result.h"

namespace util::no_replace {

// Moves `from` to `to` within one file system. True: moved. False: `to` is
// taken (by any kind of file), nothing changed. An error for anything else.
//
// One atomic rename that refuses a taken name where the file system has it;
// else a hard link to the new name (which also refuses a taken name) and the
// old name removed; where neither exists, the name is first created empty
// and exclusively, then the file renamed over that empty file of its own.
util::Result<bool> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace util::no_replace
