#pragma once

#include <string>

namespace wexo {

// Makes dir a directory that only its owner can enter (0700), creating it
// when missing. Refuses a symbolic link or a directory owned by another user.
// Returns an empty text on success, else what went wrong.
std::string ensure_private_dir(const std::string& dir);

// Writes content to a new owner-only (0600) file at path, removing whatever
// was there first; never follows a symbolic link. Returns an empty text on
// success, else what went wrong (the file is then removed).
std::string write_private_file(const std::string& path, const std::string& content);

}  // namespace wexo
