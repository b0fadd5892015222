#include "archive_installer.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "file_lock.h"
#include "file_swap.h"
#include "paths.h"
#include "settings.h"
#include "zip_names.h"

namespace wexo {
namespace {

namespace fs = std::filesystem;

// Names installed directly in the target directory.
constexpr std::array<const char*, 9> FILE_MAP = {"monitor",      "app",      "db",         "firstboot", "updater",
                                                 "collector_db", "reset.sh", "package.sh", "install.sh"};
// Prefixes whose rest goes into the folder of the same name, tried in order.
constexpr std::array<const char*, 2> FOLDER_MAP = {"templates", "static"};

struct Destination {
  fs::path path;  // where the member goes, before links are resolved
  fs::path root;  // the folder it must stay inside
};

// Where a member goes, or nothing when the maps do not take it.
std::optional<Destination> destination_of(const std::string& rel, const fs::path& target) {
  for (const char* name : FILE_MAP)
    if (rel == name) return Destination{target / rel, target};
  for (const char* folder : FOLDER_MAP) {
    std::string prefix = std::string(folder) + "/";
    if (rel.compare(0, prefix.size(), prefix) == 0) {
      // path::operator/ lets an absolute rest replace the folder, so
      // "templates//etc/passwd" points at /etc/passwd and the guard refuses it.
      return Destination{target / folder / rel.substr(prefix.size()), target / folder};
    }
  }
  return std::nullopt;
}

// The path with every symbolic link, "." and ".." resolved, also links whose
// target does not exist and parts that do not exist yet (they are taken as
// they are written).
fs::path resolved(const fs::path& start) {
  std::error_code ec;
  fs::path absolute = fs::absolute(start, ec);
  if (ec) throw ArchiveError("Cannot resolve " + start.string() + ": " + ec.message());
  std::vector<std::string> pending;  // components still to walk, next at the back
  for (const auto& part : absolute.relative_path()) pending.insert(pending.begin(), part.string());
  fs::path out = "/";
  int links = 0;
  while (!pending.empty()) {
    std::string part = pending.back();
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    fs::path next = out / part;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      out = next;
      continue;
    }
    if (++links > 40) throw ArchiveError("Cannot resolve " + start.string() + ": too many symbolic links");
    fs::path target = fs::read_symlink(next, ec);
    if (ec) throw ArchiveError("Cannot resolve " + next.string() + ": " + ec.message());
    if (target.is_absolute()) out = "/";
    std::vector<std::string> parts;
    for (const auto& t : target.relative_path()) parts.push_back(t.string());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
  }
  return out;
}

bool inside(const fs::path& path, const fs::path& root) {
  std::string prefix = root.string();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return path.string().compare(0, prefix.size(), prefix) == 0;
}

// A printable rendering of a name for messages: control bytes as \xNN.
std::string printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool has_control(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Member count, names and declared sizes, before anything is decompressed.
// Names are checked in their stored bytes, where a NUL is still visible.
void check_directory(const std::string& zip_path, const ZipReader& zip, const ArchiveLimits& limits) {
  if (zip.size() > limits.max_members)
    throw ArchiveError("Archive has " + std::to_string(zip.size()) + " members; at most " +
                       std::to_string(limits.max_members) + " are allowed");
  std::vector<std::string> raw_names = central_directory_names(zip_path);
  if (raw_names.size() != zip.size()) throw ArchiveError("Archive's central directory is inconsistent");
  uint64_t total = 0;
  for (size_t i = 0; i < zip.size(); ++i) {
    const std::string& raw = raw_names[i];
    if (raw.empty() || has_control(raw))
      throw ArchiveError("Archive member name '" + printable(raw) + "' contains a control character");
    std::string name = zip.name(i);
    uint64_t size = zip.declared_size(i);
    if (size > limits.max_member_bytes)
      throw ArchiveError("Archive member '" + name + "' is larger than the allowed " +
                         std::to_string(limits.max_member_bytes) + " bytes");
    total += size;
    if (total > limits.max_total_bytes)
      throw ArchiveError("Archive unpacks to more than the allowed " + std::to_string(limits.max_total_bytes) +
                         " bytes");
  }
}

// What becomes of one member.
struct Plan {
  enum Kind { Skip, Blocked, Install } kind = Skip;
  std::string line;  // the install log line, for Blocked and Install
  fs::path dest;     // resolved, for Install
};

// The maps and the containment guard, member by member in archive order.
std::vector<Plan> plan_members(const ZipReader& zip, const fs::path& target) {
  std::vector<Plan> plans(zip.size());
  for (size_t i = 0; i < zip.size(); ++i) {
    const std::string name = zip.name(i);
    const std::string rel = relative_member_name(name);
    if (rel.empty()) continue;
    std::optional<Destination> dest = destination_of(rel, target);
    if (!dest) continue;
    if (dest->path.string().back() == '/') continue;  // a folder entry
    fs::path real = resolved(dest->path);
    if (!inside(real, resolved(dest->root)))
      plans[i] = {Plan::Blocked, "⛔ BLOCKED (path traversal attempt): '" + name + "'", {}};
    else
      plans[i] = {Plan::Install, "✓ " + rel, real};
  }
  return plans;
}

// One pass over the archive that writes every member to install beside its
// destination. With read_all, the members that are not installed are read
// through as well (that is the password attempt). Read failures throw
// ArchiveError, bounds ArchiveLimitError, write failures std::runtime_error.
void stage_members(const ZipReader& zip, const std::vector<Plan>& plans, bool read_all, const ArchiveLimits& limits,
                   FileSwap& swap) {
  uint64_t total = 0;
  auto count = [&](uint64_t n) {
    total += n;
    if (total > limits.max_total_bytes)
      throw ArchiveLimitError("Archive unpacks to more than the allowed " + std::to_string(limits.max_total_bytes) +
                              " bytes");
  };
  for (size_t i = 0; i < zip.size(); ++i) {
    if (plans[i].kind == Plan::Install)
      swap.stage(plans[i].dest.string(),
                 [&](const FileSwap::Write& write) { count(zip.read(i, write, limits.max_member_bytes)); });
    else if (read_all)
      count(zip.read(
          i, [](const char*, size_t) {}, limits.max_member_bytes));
  }
}

}  // namespace

std::string relative_member_name(const std::string& member_name) {
  size_t slash = member_name.find('/');
  return slash == std::string::npos ? member_name : member_name.substr(slash + 1);
}

std::vector<std::string> install_zip(const std::string& zip_path, const std::string& install_dir,
                                     const ArchiveLimits& limits) {
  ZipReader zip(zip_path);
  check_directory(zip_path, zip, limits);

  // The app, the monitor's automatic install and the updater may install at
  // the same moment; the second waits for the first.
  FileLock lock(join_path(install_dir, ".update.lock"), FileLock::Mode::Wait);
  const std::vector<Plan> plans = plan_members(zip, resolved(install_dir));

  // The password attempt reads every member through with the archive
  // password; the same pass already writes the members to install beside
  // their destinations, so a good archive is decompressed only once. If
  // anything in it cannot be read, its files are dropped and the members are
  // read again without a password. Nothing is replaced before every member
  // to install has been read and checked.
  std::unique_ptr<FileSwap> swap;
  try {
    zip.set_password(settings().archive_password.c_str());
    try {
      swap = std::make_unique<FileSwap>();
      stage_members(zip, plans, true, limits, *swap);
    } catch (const ArchiveLimitError&) {
      throw;
    } catch (const ArchiveError&) {
      zip.set_password(nullptr);
      swap = std::make_unique<FileSwap>();
      stage_members(zip, plans, false, limits, *swap);
    }
    swap->commit();
  } catch (const ArchiveError&) {
    throw;
  } catch (const std::exception& e) {
    throw ArchiveError(e.what());
  }

  std::vector<std::string> lines;
  for (const Plan& p : plans)
    if (p.kind != Plan::Skip) lines.push_back(p.line);
  return lines;
}

}  // namespace wexo
