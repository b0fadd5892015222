#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "archive_fixture.h"

namespace wexo::testing {

// A certificate authority made for this test run, and a server certificate
// for 127.0.0.1 signed by it. Made once per test program with the openssl
// tool; only the update client under test is told to trust it.
struct TestCa {
  TempDir dir;
  std::string ca_file = dir.file("ca.pem");
  std::string cert_file = dir.file("server.pem");
  std::string key_file = dir.file("server.key");

  TestCa() {
    const std::string d = q(dir.path());
    spit(dir.file("ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    sh("cd " + d +
       " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
       " -days 2 -subj '/CN=Wexo Test CA' 2>/dev/null"
       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
       " -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null"
       " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
       " -extfile ext.cnf 2>/dev/null");
  }

  static const TestCa& get() {
    static TestCa ca;
    return ca;
  }
};

// A stand-in for the makers' update server: HTTPS on 127.0.0.1, an
// ephemeral port, answers set per path by the test. Paths without an answer
// get 404. A stalled path sends nothing until the server goes away.
class TestUpdateServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string redirect_to;
    bool stall = false;

    Answer(int status_ = 200, std::string body_ = "", std::string redirect_to_ = "", bool stall_ = false)
        : status(status_), body(std::move(body_)), redirect_to(std::move(redirect_to_)), stall(stall_) {}
  };

  TestUpdateServer()
      : server_(std::make_unique<httplib::SSLServer>(TestCa::get().cert_file.c_str(), TestCa::get().key_file.c_str())) {
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // bind_to_any_port already listens: connections queue until accepted.
  }
  ~TestUpdateServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    released_.notify_all();
    server_->stop();
    thread_.join();
  }

  bool valid() const { return server_->is_valid() && port_ > 0; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  void set(const std::string& path, Answer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = std::move(a);
  }
  void set(const std::string& path, int status, std::string body) { set(path, Answer{status, std::move(body)}); }

  // The User-Agent of the last request to path.
  std::string user_agent(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return agents_[path];
  }
  int hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[path];
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mutex_);
    agents_[req.path] = req.get_header_value("User-Agent");
    ++hits_[req.path];
    auto it = answers_.find(req.path);
    if (it == answers_.end()) {
      res.status = 404;
      return;
    }
    Answer a = it->second;
    if (a.stall) {
      released_.wait_for(lock, std::chrono::seconds(30), [this] { return closing_; });
      return;
    }
    if (!a.redirect_to.empty()) {
      res.set_redirect(a.redirect_to);
      return;
    }
    res.status = a.status;
    res.set_content(a.body, "application/octet-stream");
  }

  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool closing_ = false;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::string> agents_;
  std::map<std::string, int> hits_;
};

}  // namespace wexo::testing
