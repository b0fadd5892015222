#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "command_runner.h"
#include "paths.h"
#include "routes.h"

namespace wexo {

using web::Access;
using web::Request;
using web::Response;

namespace {

// A window longer than the life of any device; keeps hours * 3600 in range.
constexpr int64_t MAX_HOURS = 1'000'000;

int64_t window_hours(const Request& req) {
  int64_t hours = web::whole_query(req, "hours", 24);
  return std::clamp(hours, -MAX_HOURS, MAX_HOURS);
}

void results(AppContext& ctx, Request& req, Response& res) {
  std::string band = req.query_param("band").value_or("");
  auto rows = ctx.store.fetch_results(band, window_hours(req), 1000);
  std::reverse(rows.begin(), rows.end());
  res.json(rows);
}

void summary(AppContext& ctx, Request& req, Response& res) { res.json(ctx.store.fetch_summary(window_hours(req))); }

void system_stats(AppContext& ctx, Request& req, Response& res) {
  res.json(ctx.store.fetch_system_stats(window_hours(req)));
}

void system_latest(AppContext& ctx, Request&, Response& res) {
  auto rows = ctx.store.fetch_system_stats(1);
  res.json(rows.empty() ? nlohmann::json::object() : rows.back());
}

void log_tail(AppContext& ctx, Request& req, Response& res) {
  int64_t wanted = web::whole_query(req, "lines", 100);
  nlohmann::json answer = {{"lines", nlohmann::json::array()}, {"path", ctx.log_path}};
  std::error_code ec;
  auto status = std::filesystem::status(ctx.log_path, ec);
  // Only a missing file is the normal "not yet"; anything else that cannot be
  // read as a file is a failure.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw std::runtime_error(ctx.log_path + " is not a file");
  std::ifstream in(ctx.log_path, std::ios::binary);
  if (!in) {
    if (file_exists(ctx.log_path)) throw std::runtime_error("cannot read " + ctx.log_path);
    answer["error"] = "Log file not found yet";
    res.json(answer);
    return;
  }
  auto tail = tail_lines(in, wanted);
  for (const auto& line : tail) {
    if (!is_valid_utf8(line)) throw std::runtime_error("log file is not valid UTF-8");
    answer["lines"].push_back(line);
  }
  res.json(answer);
}

void spectrum_latest(AppContext& ctx, Request&, Response& res) { res.json(ctx.store.fetch_latest_spectrum()); }

void spectrum_history(AppContext& ctx, Request& req, Response& res) {
  res.json(ctx.store.fetch_spectrum_history(window_hours(req)));
}

}  // namespace

std::vector<std::string> tail_lines(std::istream& in, int64_t count) {
  std::vector<std::string> lines;
  if (count <= 0) return lines;
  // Read backwards in blocks until the wanted lines are in hand, so a long
  // log costs no more than its end.
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) throw std::runtime_error("log file size unknown");
  std::vector<std::string> chunks;  // newest first
  std::streamoff pos = size;
  const std::streamoff block = 64 * 1024;
  int64_t feeds = 0;
  // count + 1 line feeds guarantee count whole lines after the first one.
  while (pos > 0 && feeds <= count) {
    std::streamoff step = std::min(block, pos);
    pos -= step;
    std::string chunk(static_cast<size_t>(step), '\0');
    in.seekg(pos);
    in.read(chunk.data(), step);
    if (in.gcount() != step) throw std::runtime_error("log file read failed");
    feeds += std::count(chunk.begin(), chunk.end(), '\n');
    chunks.push_back(std::move(chunk));
  }
  std::string buffer;
  buffer.reserve(static_cast<size_t>(size - pos));
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) buffer += *it;
  size_t start = 0;
  while (start < buffer.size()) {
    size_t end = buffer.find('\n', start);
    if (end == std::string::npos) end = buffer.size() - 1;
    lines.push_back(buffer.substr(start, end - start + 1));
    start = end + 1;
  }
  // When reading stopped early the first piece may be cut; it is never among
  // the wanted lines because more than count line feeds follow it.
  if (static_cast<int64_t>(lines.size()) > count) lines.erase(lines.begin(), lines.end() - count);
  return lines;
}

void register_data_api(web::Router& router) {
  router.add("GET", "/api/results", Access::login, results);
  router.add("GET", "/api/summary", Access::login, summary);
  router.add("GET", "/api/system", Access::login, system_stats);
  router.add("GET", "/api/system/latest", Access::login, system_latest);
  router.add("GET", "/api/log", Access::login, log_tail);
  router.add("GET", "/api/spectrum", Access::login, spectrum_latest);
  router.add("GET", "/api/spectrum/history", Access::login, spectrum_history);
}

}  // namespace wexo
