// Times the update path against the standard tools doing the same work:
//   1. install_zip of a release-like encrypted archive (the three programs,
//      20 templates, static files) against `unzip -P` into an empty folder;
//   2. download and verification of a 50 MB archive over HTTPS on loopback
//      against `sha256sum` of the same file;
// and measures the peak memory of an install of a 200 MB member and of the
// download, each in a child process of its own.
// Usage: update_bench            (everything; prints figures and ratios)
//        update_bench install-once <zip> <dir>
//        update_bench download-once <base_url> <file> <ca_file> <sha256>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "archive_installer.h"
#include "command_runner.h"
#include "crypto.h"
#include "logging.h"
#include "settings.h"
#include "update_client.h"

namespace fs = std::filesystem;
using namespace wexo;

namespace {

// ru_maxrss is the peak over the whole process, in kilobytes on Linux. This is why each memory
// figure comes from a child process of its own.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The text is wrapped in single quotes for sh, with no escaping.
std::string quote(const std::string& text) { return "'" + text + "'"; }  // bench paths hold no quote

// Any nonzero status prints the command and its stderr, then ends the whole benchmark with status
// 1. Later steps can therefore assume each command worked.
CommandResult sh(const std::string& line) {
  PosixCommandRunner runner;
  CommandResult r = runner.run(Command::shell(line), 600);
  if (r.status != 0) {
    std::cerr << "failed: " << line << "\n" << r.err;
    std::exit(1);
  }
  return r;
}

template <typename F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle element after sorting, or the upper middle for an even count; with 7 rounds this is
// index 3. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The path of the running binary, so the memory runs re-execute this same program in a child mode.
std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// The archive holds paths beginning with "wexo/" because zip runs from inside root.
void build_release(const fs::path& root, const fs::path& zip) {
  const fs::path top = root / "wexo";
  fs::create_directories(top);
  fs::copy_file(WEXO_MONITOR_BIN, top / "monitor", fs::copy_options::overwrite_existing);
  fs::copy_file(WEXO_APP_BIN, top / "app", fs::copy_options::overwrite_existing);
  fs::copy_file(WEXO_UPDATER_BIN, top / "updater", fs::copy_options::overwrite_existing);
  write(top / "install.sh", "#!/bin/sh\nset -e\necho installing\n");
  for (int i = 0; i < 20; ++i) {
    std::string page = "<!doctype html>\n<html><head><title>Page " + std::to_string(i) + "</title></head><body>\n";
    // Page i grows to at least 6000 + 300*i bytes: page 0 about 6000, page 19 at least 11700. Each
    // label uses the current size, so the rows differ.
    while (page.size() < 6000 + 300 * static_cast<size_t>(i))
      page += "  <div class=\"row\"><span>{{label_" + std::to_string(page.size()) + "}}</span></div>\n";
    write(top / "templates" / ("page" + std::to_string(i) + ".html"), page + "</body></html>\n");
  }
  std::string js;
  // The build's real chart script is used when it exists; otherwise 200000 filler bytes take its
  // place.
  if (fs::exists(WEXO_BUILD_DIR "/static/chart.min.js")) {
    std::ifstream in(WEXO_BUILD_DIR "/static/chart.min.js", std::ios::binary);
    js.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    js = std::string(200000, 'j');
  }
  write(top / "static" / "chart.min.js", js);
  write(top / "static" / "style.css", std::string(20000, 'c'));
  write(top / "static" / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  sh("cd " + quote(root.string()) + " && zip -q -r -P " + quote(settings().archive_password) + " " +
     quote(zip.string()) + " wexo");
}

// In this child mode, stdout carries only the peak RSS in KiB, which the parent reads with stol.
int install_once(const std::string& zip, const std::string& dir) {
  install_zip(zip, dir);
  std::cout << peak_rss_kb() << "\n";
  return 0;
}

// Returns 1 when the download or the checksum fails, so the parent's sh call exits. The downloaded
// file is removed before the figure is printed.
int download_once(const std::string& base, const std::string& file, const std::string& ca, const std::string& sha) {
  HttpOptions o;
  o.timeout_seconds = 120;
  o.max_bytes = MAX_ARCHIVE_BYTES;
  o.ca_file = ca;
  Download d = download_zip(base, file, o);
  if (!d.path || !verify_checksum(*d.path, sha)) return 1;
  fs::remove(*d.path);
  std::cout << peak_rss_kb() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setup_stderr_logging();
  updater_log().set_level(spdlog::level::warn);
  // An exact argument count selects a child mode; any other invocation runs the full benchmark.
  if (argc == 4 && std::string(argv[1]) == "install-once") return install_once(argv[2], argv[3]);
  if (argc == 6 && std::string(argv[1]) == "download-once") return download_once(argv[2], argv[3], argv[4], argv[5]);

  char pattern[] = "/tmp/wexo-bench-XXXXXX";
  // mkdtemp replaces XXXXXX in place, so pattern has to be a writable array.
  const fs::path work = mkdtemp(pattern);
  const fs::path release = work / "release.zip";
  build_release(work / "src", release);
  std::cout << "release archive: " << fs::file_size(release) << " bytes\n";

  // 1. install_zip against unzip -P, each into a fresh empty folder.
  const int rounds = 7;
  std::vector<double> ours, theirs, over_existing;
  for (int i = 0; i < rounds; ++i) {
    fs::path a = work / ("ours" + std::to_string(i)), b = work / ("unzip" + std::to_string(i));
    fs::create_directories(a);
    fs::create_directories(b);
    ours.push_back(seconds([&] { install_zip(release.string(), a.string()); }));
    theirs.push_back(seconds([&] {
      sh("unzip -q -P " + quote(settings().archive_password) + " " + quote(release.string()) + " -d " +
         quote(b.string()));
    }));
    // A second install into a, over the files left by the first, times the overwrite case.
    over_existing.push_back(seconds([&] { install_zip(release.string(), a.string()); }));
  }
  std::cout << "install_zip (empty folder):     " << median(ours) * 1000 << " ms (median of " << rounds << ")\n"
            << "install_zip (over an install):  " << median(over_existing) * 1000 << " ms\n"
            << "unzip -P (empty folder):        " << median(theirs) * 1000 << " ms\n"
            << "ratio install_zip / unzip:      " << median(ours) / median(theirs) << "\n";

  // Peak memory of an install whose one member is 200 MB, against the same
  // child installing the small release.
  const fs::path big = work / "big.zip";
  // 200u << 20 is 209715200 zero bytes, stored as one member.
  write(work / "bigsrc" / "wexo" / "app", std::string(200u << 20, '\0'));
  sh("cd " + quote((work / "bigsrc").string()) + " && zip -q -r -P " + quote(settings().archive_password) + " " +
     quote(big.string()) + " wexo");
  fs::remove_all(work / "bigsrc");
  fs::create_directories(work / "mem1");
  fs::create_directories(work / "mem2");
  // The small release runs in the same kind of child as the big member, to serve as the baseline
  // for it.
  std::string small_rss =
      sh(quote(self_exe()) + " install-once " + quote(release.string()) + " " + quote((work / "mem1").string())).out;
  std::string big_rss =
      sh(quote(self_exe()) + " install-once " + quote(big.string()) + " " + quote((work / "mem2").string())).out;
  std::cout << "peak RSS, install of the release: " << std::stol(small_rss) / 1024.0 << " MiB\n"
            << "peak RSS, install of a 200 MB member: " << std::stol(big_rss) / 1024.0 << " MiB\n";
  fs::remove_all(work / "mem2");
  fs::remove(big);

  // 2. Download and verify 50 MB over HTTPS on loopback against sha256sum.
  sh("cd " + quote(work.string()) +
     " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
     " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
     " -days 1 -subj '/CN=Bench CA' 2>/dev/null"
     " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout s.key -out s.csr"
     " -subj '/CN=127.0.0.1' 2>/dev/null"
     " && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out s.pem -days 1 -extfile ext.cnf"
     " 2>/dev/null");
  // 50 MiB of random bytes. Their SHA-256 is computed in memory as the reference; the file on disk
  // is only for sha256sum.
  const std::string payload = random_bytes(50u << 20);
  const std::string sha = sha256_hex(payload);
  write(work / "payload.zip", payload);
  httplib::SSLServer server((work / "s.pem").c_str(), (work / "s.key").c_str());
  server.Get("/payload.zip",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(payload, "application/zip"); });
  // Port 0 semantics: a free loopback port is picked, and listening runs on its own thread so the
  // downloads can proceed.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  HttpOptions o;
  o.timeout_seconds = 120;
  // Downloads get the same size cap as real archives.
  o.max_bytes = MAX_ARCHIVE_BYTES;
  o.ca_file = (work / "ca.pem").string();
  std::vector<double> fetch, sum;
  for (int i = 0; i < 5; ++i) {
    fetch.push_back(seconds([&] {
      Download d = download_zip(base, "payload.zip", o);
      // Each timed round covers the full download plus checksum verification.
      if (!d.path || !verify_checksum(*d.path, sha)) {
        std::cerr << "download failed: " << d.error << "\n";
        std::exit(1);
      }
      fs::remove(*d.path);
    }));
    sum.push_back(seconds([&] { sh("sha256sum " + quote((work / "payload.zip").string()) + " >/dev/null"); }));
  }
  // The child downloads while the server still listens; stop and join follow only after it.
  std::string dl_rss =
      sh(quote(self_exe()) + " download-once " + quote(base) + " payload.zip " + quote(o.ca_file) + " " + sha).out;
  server.stop();
  serving.join();
  std::cout << "download + verify 50 MB:        " << median(fetch) * 1000 << " ms (median of 5)\n"
            << "sha256sum 50 MB:                " << median(sum) * 1000 << " ms\n"
            << "ratio download+verify / sha256sum: " << median(fetch) / median(sum) << "\n"
            << "peak RSS, download + verify (child): " << std::stol(dl_rss) / 1024.0 << " MiB\n";
  // Everything written under the temporary folder is deleted, including the certificates.
  fs::remove_all(work);
  return 0;
}
