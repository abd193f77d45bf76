// Small state files rewritten so that a crash or a power cut at any moment leaves either the
// old content or the new one, never an empty or cut file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qo {

// Replaces the file at `path` by one holding `text` with the access rights `mode`: written to
// `path` + ".tmp" in the same folder, synced, renamed over the old file, and the folder synced.
// False with errno set when a step failed; the old file then stays and the temporary one goes.
bool replaceFile(const std::string& path, std::string_view text, mode_t mode = 0644);

// Writes `text` to the file `path` (created or emptied, its rights set to `mode` whatever an
// older file had) and syncs it. 0; -1 with errno set when it cannot be opened, -2 when it
// cannot be written or synced.
int writeFileSynced(const std::string& path, std::string_view text, mode_t mode);

// Syncs the folder that holds `path`, so a rename or a new name in it survives a power cut.
bool syncFolderOf(const std::string& path);

}  // namespace qo
