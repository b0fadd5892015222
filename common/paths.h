#pragma once

#include <string>

namespace wexo {

// The directory that holds the running program (from /proc/self/exe).
std::string program_dir();

// The install directory: /opt/wexo when it exists, otherwise the directory
// of the running program. It holds the stores, the state dot-files, the logs,
// the programs, templates/ and static/.
std::string install_dir();

// path joined with name by one '/'.
std::string join_path(const std::string& dir, const std::string& name);

bool file_exists(const std::string& path);

// Writes content to path atomically: a temporary file beside it is written,
// flushed and renamed over it, so a reader or a power cut sees the old or the
// new content, never a mix. mode applies to the new file. Throws on failure,
// leaving the old file as it was.
void write_file_atomic(const std::string& path, const std::string& content, unsigned mode = 0644);

}  // namespace wexo
