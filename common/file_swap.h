#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wexo {

// Replaces a set of files all together or not at all, as far as the file
// system allows. Each new file is first written completely beside its
// destination (stage); commit() then renames them over their destinations in
// order, so a running program keeps its old file and a crash never leaves a
// half-written one. Should a rename fail, the destinations already replaced
// are put back from copies kept until the end, and the failure is thrown.
// A swap that is never committed removes its staged files and the folders it
// created when it goes away, leaving the tree as it found it.
class FileSwap {
 public:
  using Write = std::function<void(const char* data, size_t size)>;

  FileSwap() = default;
  ~FileSwap();
  FileSwap(const FileSwap&) = delete;
  FileSwap& operator=(const FileSwap&) = delete;

  // Creates the missing parent folders of dest (an absolute path with no
  // symbolic links left in it), then writes a new file beside dest with what
  // fill hands to its Write. The new file takes the permissions (and, where
  // allowed, the owner) of an existing dest, else the process's defaults.
  // Throws std::runtime_error when dest is a folder or anything cannot be
  // written; what fill throws passes through. Either way nothing was replaced.
  void stage(const std::string& dest, const std::function<void(const Write&)>& fill);

  // Moves every staged file over its destination, in staging order; a
  // destination staged twice ends with the later content. Throws
  // std::runtime_error after putting every destination back when a move fails.
  void commit();

 private:
  struct Staged {
    std::string dest;
    std::string temp;
  };
  struct Original {
    bool existed = false;
    std::string backup;
  };
  void make_parents(const std::string& dest);
  void roll_back(const std::vector<std::string>& touched);
  void discard();

  std::vector<Staged> staged_;
  std::vector<std::string> created_dirs_;  // in creation order
  std::map<std::string, Original> originals_;
  bool committed_ = false;
};

}  // namespace wexo
