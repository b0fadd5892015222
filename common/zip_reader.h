#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

struct zip;

namespace wexo {

// A failure of an update archive: not a zip file, a member that cannot be
// read or decrypted, a damaged member, a limit exceeded, a file that cannot
// be written. The text says what and where.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bound of ArchiveLimits exceeded: the archive is refused outright.
class ArchiveLimitError : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

// Bytes handed over per read, both for checking and for extraction, so that
// memory stays bounded whatever the size of a member.
inline constexpr size_t ARCHIVE_CHUNK = 65536;

// Read-only access to a zip archive through libzip, with traditional PKWARE
// decryption. Every failure throws ArchiveError.
class ZipReader {
 public:
  explicit ZipReader(const std::string& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Number of members in the central directory.
  size_t size() const { return count_; }
  // The member's full name as stored (converted to UTF-8 when it is not).
  std::string name(size_t index) const;
  // The uncompressed size the archive declares for the member.
  uint64_t declared_size(size_t index) const;

  // The password for the encrypted members read from now on; nullptr reads
  // without one.
  void set_password(const char* password);

  // Reads the member through to its end, handing every piece of at most
  // ARCHIVE_CHUNK bytes to sink, and returns the byte count. Reading to the
  // end is what checks the CRC, and so a wrong password. Throws when the
  // member cannot be opened, decrypted or inflated, when its check value does
  // not match; ArchiveLimitError when it yields more than max_bytes.
  uint64_t read(size_t index, const std::function<void(const char*, size_t)>& sink, uint64_t max_bytes) const;

 private:
  ::zip* archive_ = nullptr;
  size_t count_ = 0;
};

}  // namespace wexo
