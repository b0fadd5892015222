#pragma once

#include <string>

namespace wexo {

// An exclusive advisory lock on a file (flock), held until destruction. The
// kernel drops it when the process dies, so a crash never leaves it stuck.
class FileLock {
 public:
  enum class Mode { Try, Wait };
  // Opens (creating, owner-only) and locks path. With Mode::Try the lock is
  // not waited for: held() tells whether it was obtained.
  FileLock(const std::string& path, Mode mode);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace wexo
