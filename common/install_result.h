#pragma once

#include <string>
#include <vector>

namespace wexo {

// The outcome of an update installation: success, a message for the owner,
// and the install log (one "✓ " line per installed file).
struct InstallResult {
  bool ok = false;
  std::string message;
  std::vector<std::string> install_log;
};

}  // namespace wexo
