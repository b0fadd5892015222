/*
 * Wraps a libzip archive handle for read-only use. The constructor opens the archive and counts
 * its members, name and declared_size inspect single members, and read streams a member to a
 * caller's sink in ARCHIVE_CHUNK pieces under a byte limit. Each libzip failure becomes an
 * ArchiveError whose text comes from libzip's own error strings. set_password applies to the reads
 * that follow it.
 */
#include "zip_reader.h"

#include <zip.h>

#include <memory>
#include <vector>

namespace wexo {
namespace {

// Turns a libzip error code into libzip's message. zip_open reports its failure this way because
// no archive handle exists yet. The error struct is finalised before the text is returned.
std::string code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

ZipReader::ZipReader(const std::string& path) {
  int code = 0;
  // Without ZIP_CHECKCONS, which would refuse an archive that holds a name
  // twice; damage shows when the members are read (every one is, before
  // anything is installed).
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive_) throw ArchiveError("Cannot open archive " + path + ": " + code_text(code));
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  // A negative entry count from libzip is stored as zero members.
  count_ = n < 0 ? 0 : static_cast<size_t>(n);
}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

std::string ZipReader::name(size_t index) const {
  const char* n = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  if (!n)
    throw ArchiveError("Cannot read the name of archive member " + std::to_string(index) + ": " +
                       zip_strerror(archive_));
  return n;
}

uint64_t ZipReader::declared_size(size_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // This also fails when libzip cannot vouch for the size, so the returned value is never an unset
  // field.
  if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw ArchiveError("Cannot read archive member " + std::to_string(index) + ": " + zip_strerror(archive_));
  return st.size;
}

void ZipReader::set_password(const char* password) { zip_set_default_password(archive_, password); }

uint64_t ZipReader::read(size_t index, const std::function<void(const char*, size_t)>& sink, uint64_t max_bytes) const {
  // Closed however the read ends, also when sink throws.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive_, index, 0), zip_fclose);
  if (!file) throw ArchiveError("Cannot read archive member '" + name(index) + "': " + zip_strerror(archive_));
  std::vector<char> buffer(ARCHIVE_CHUNK);
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) throw ArchiveError("Cannot read archive member '" + name(index) + "': " + zip_file_strerror(file.get()));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // The limit is checked before the chunk goes to sink, so sink never gets more than max_bytes
    // in total. With max_bytes 100000, the first 65536 bytes are handed over, and the second
    // chunk, which brings the total to 131072, throws.
    if (total > max_bytes)
      throw ArchiveLimitError("Archive member '" + name(index) + "' is larger than the allowed " +
                              std::to_string(max_bytes) + " bytes");
    sink(buffer.data(), static_cast<size_t>(n));
  }
  return total;
}

}  // namespace wexo
