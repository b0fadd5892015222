#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip_reader.h"

namespace wexo {

// Bounds on what an update archive may hold, so a hostile or broken archive
// (a zip bomb, thousands of members) fails with a message instead of filling
// the disk or the memory. A real release holds a few dozen members of a few
// megabytes.
struct ArchiveLimits {
  size_t max_members = 1000;
  uint64_t max_member_bytes = 256ull << 20;
  uint64_t max_total_bytes = 1ull << 30;
};

// The relative name of a member: its name without the first path component
// (the text up to and including the first '/'); a name without '/' whole.
std::string relative_member_name(const std::string& member_name);

// Unpacks an update archive into install_dir and returns the install log in
// archive order: "✓ <relative name>" per installed member and "⛔ BLOCKED
// (path traversal attempt): '<name>'" per member whose destination lies
// outside its folder. Only the files of the file map (monitor, app, db, ...)
// and the contents of templates/ and static/ are taken; everything else is
// skipped without a line. Encrypted members are read with the installation's
// archive password when it opens every member, else without a password.
//
// Every installed member is read and checked completely (the CRC, and so the
// password, only shows at a member's end) and written beside its destination
// before the first file is replaced; the files are then swapped in together
// (FileSwap), so an archive that fails in any way leaves install_dir as it
// was. Members are streamed in ARCHIVE_CHUNK pieces: memory does not grow
// with their size. Existing
// files keep their permissions. Installs into one directory are serialised
// by a lock file in it (.update.lock); a second install waits for the first.
// The archive itself, the store and the version file are not touched.
//
// Throws ArchiveError (not a zip file, unreadable or undecryptable or damaged
// member, bad member name, a limit exceeded, a file that cannot be written).
std::vector<std::string> install_zip(const std::string& zip_path, const std::string& install_dir,
                                     const ArchiveLimits& limits = {});

}  // namespace wexo
