#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wexo {

// The version file, ".version" in the install directory: the installed
// release's version text exactly as the manifest gave it, no line end.

// The file's text without surrounding white space; "0.0.0" when the file is
// missing or cannot be read.
std::string get_current_version(const std::string& install_dir);

// Replaces the file's content with version (atomically). Throws on failure.
void set_current_version(const std::string& install_dir, const std::string& version);

// A version text as at most three integers: lower-cased, "-beta" read as
// ".0", "-stable" dropped, split at "." and the first three pieces kept. A
// kept piece that is not a decimal integer makes the whole text 0, 0, 0.
std::vector<int64_t> version_tuple(const std::string& version);

// True when remote is strictly newer than current, comparing the tuples
// element by element; a proper prefix is the smaller (1.2 < 1.2.0).
bool is_newer(const std::string& remote_version, const std::string& current_version);

}  // namespace wexo
