/*
 * Lists the entry names of a ZIP archive from its central directory alone, without reading local
 * headers. It finds the end record in the file's tail, follows the Zip64 locator when a field is
 * at its maximum, then walks the fixed 46-byte directory headers. Every inconsistency is thrown as
 * ArchiveError.
 */
#include "zip_names.h"

#include <cstdint>
#include <fstream>

#include "zip_reader.h"

namespace wexo {
namespace {

uint64_t le(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  // Assembles a little-endian field from the highest byte down. at() throws std::out_of_range when
  // the field runs past b.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

std::string read_at(std::ifstream& in, uint64_t offset, uint64_t size) {
  std::string out(size, '\0');
  // Clears the end-of-file and fail flags left by an earlier read, so the seek and read work.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), static_cast<std::streamsize>(size));
  if (static_cast<uint64_t>(in.gcount()) != size) throw ArchiveError("Archive is truncated");
  return out;
}

}  // namespace

std::vector<std::string> central_directory_names(const std::string& zip_path) {
  std::ifstream in(zip_path, std::ios::binary | std::ios::ate);
  if (!in) throw ArchiveError("Cannot open archive " + zip_path);
  const uint64_t file_size = static_cast<uint64_t>(in.tellg());
  // The end record is 22 bytes plus a comment of at most 65535.
  const uint64_t tail_size = std::min<uint64_t>(file_size, 22 + 65535);
  const std::string tail = read_at(in, file_size - tail_size, tail_size);
  // The search runs backwards from the end, so the last signature in the tail is taken.
  size_t eocd = tail.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || eocd + 22 > tail.size()) throw ArchiveError("Archive has no central directory");

  uint64_t count = le(tail, eocd + 10, 2);
  uint64_t cd_size = le(tail, eocd + 12, 4);
  uint64_t cd_offset = le(tail, eocd + 16, 4);
  // Any field at its maximum marks a Zip64 archive, whose 64-bit values live in a separate record.
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    // Zip64: the locator right before the end record points at the real one.
    if (eocd < 20 || tail.compare(eocd - 20, 4, std::string("PK\x06\x07", 4)) != 0)
      throw ArchiveError("Archive has a broken Zip64 end record");
    uint64_t record = le(tail, eocd - 20 + 8, 8);
    if (record > file_size) throw ArchiveError("Archive has a broken Zip64 end record");
    std::string z = read_at(in, record, 56);
    if (z.compare(0, 4, std::string("PK\x06\x06", 4)) != 0) throw ArchiveError("Archive has a broken Zip64 end record");
    // Entry count, directory size and directory offset sit at offsets 32, 40 and 48 of the Zip64
    // record.
    count = le(z, 32, 8);
    cd_size = le(z, 40, 8);
    cd_offset = le(z, 48, 8);
  }
  // The second check uses a subtraction so that cd_offset + cd_size cannot overflow.
  if (cd_offset > file_size || cd_size > file_size - cd_offset)
    throw ArchiveError("Archive's central directory lies outside the file");

  const std::string cd = read_at(in, cd_offset, cd_size);
  std::vector<std::string> names;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > cd.size() || cd.compare(at, 4, std::string("PK\x01\x02", 4)) != 0)
      throw ArchiveError("Archive's central directory is damaged");
    // Name, extra and comment lengths sit at offsets 28, 30 and 32 of each header, and the next
    // header starts after all three.
    size_t name_len = le(cd, at + 28, 2), extra_len = le(cd, at + 30, 2), comment_len = le(cd, at + 32, 2);
    if (at + 46 + name_len > cd.size()) throw ArchiveError("Archive's central directory is damaged");
    // Names are returned as stored, with no check of path or encoding.
    names.push_back(cd.substr(at + 46, name_len));
    at += 46 + name_len + extra_len + comment_len;
  }
  return names;
}

}  // namespace wexo
