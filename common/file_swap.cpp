#include "file_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "crypto.h"

namespace wexo {
namespace {

std::runtime_error os_error(const std::string& what, const std::string& path, int err) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

// A name beside path that no other file has: path plus a marker and random hex.
std::string beside(const std::string& path, const char* marker) { return path + marker + to_hex(random_bytes(6)); }

void write_all(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw os_error("Cannot write", path, errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// A second name for the old file, so it can be put back. A hard link costs
// nothing; where the file system has none, a copy does the same.
void keep_copy(const std::string& path, const std::string& backup) {
  if (::link(path.c_str(), backup.c_str()) == 0) return;
  std::error_code ec;
  std::filesystem::copy_file(path, backup, ec);
  if (ec) {
    ::unlink(backup.c_str());
    throw std::runtime_error("Cannot keep a copy of " + path + ": " + ec.message());
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::chmod(backup.c_str(), st.st_mode & 07777);
}

}  // namespace

FileSwap::~FileSwap() {
  if (!committed_) discard();
}

void FileSwap::make_parents(const std::string& dest) {
  std::filesystem::path parent = std::filesystem::path(dest).parent_path();
  std::vector<std::filesystem::path> missing;
  for (auto p = parent; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) throw os_error("Cannot create folder", it->string(), errno);
    created_dirs_.push_back(it->string());
  }
}

void FileSwap::stage(const std::string& dest, const std::function<void(const Write&)>& fill) {
  make_parents(dest);
  struct stat old;
  bool exists = ::stat(dest.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) throw os_error("Cannot write", dest, EISDIR);

  std::string temp = beside(dest, ".wexo-new-");
  // 0666 lets the process's umask decide, as for any new file it writes.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw os_error("Cannot write", temp, errno);
  staged_.push_back({dest, temp});
  try {
    fill([&](const char* data, size_t size) { write_all(fd, data, size, temp); });
    if (exists) {
      if (::fchmod(fd, old.st_mode & 07777) != 0) throw os_error("Cannot set permissions of", temp, errno);
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only root may give a file away; an unprivileged install keeps its own.
      }
    }
    // On disk before it can replace anything, so a power cut after the rename
    // finds the new content rather than an empty file.
    if (::fsync(fd) != 0) throw os_error("Cannot write", temp, errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw os_error("Cannot write", temp, errno);
}

void FileSwap::commit() {
  std::vector<std::string> touched;
  for (const Staged& s : staged_) {
    try {
      if (!originals_.count(s.dest)) {
        Original original;
        struct stat st;
        if (::lstat(s.dest.c_str(), &st) == 0) {
          original.existed = true;
          original.backup = beside(s.dest, ".wexo-old-");
          keep_copy(s.dest, original.backup);
        }
        originals_[s.dest] = original;
        touched.push_back(s.dest);
      }
      if (::rename(s.temp.c_str(), s.dest.c_str()) != 0) throw os_error("Cannot replace", s.dest, errno);
    } catch (...) {
      roll_back(touched);
      discard();
      committed_ = true;
      throw;
    }
  }
  committed_ = true;
  for (const auto& [dest, original] : originals_)
    if (original.existed) ::unlink(original.backup.c_str());
  staged_.clear();
}

void FileSwap::roll_back(const std::vector<std::string>& touched) {
  for (auto it = touched.rbegin(); it != touched.rend(); ++it) {
    const Original& original = originals_[*it];
    if (original.existed)
      ::rename(original.backup.c_str(), it->c_str());
    else
      ::unlink(it->c_str());
  }
  originals_.clear();
}

void FileSwap::discard() {
  for (const Staged& s : staged_) ::unlink(s.temp.c_str());
  staged_.clear();
  for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) ::rmdir(it->c_str());
  created_dirs_.clear();
}

}  // namespace wexo
