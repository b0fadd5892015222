#pragma once

#include <string>
#include <vector>

namespace wexo {

// The member names of a zip archive exactly as its central directory stores
// them, byte for byte and with their stored lengths. The zip library hands
// names out as C strings, which hides a NUL inside a name; the installer
// needs the real bytes to refuse such names. Throws ArchiveError when the
// central directory cannot be found or runs past the end of the file.
std::vector<std::string> central_directory_names(const std::string& zip_path);

}  // namespace wexo
