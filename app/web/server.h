#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "app_context.h"
#include "router.h"

namespace wexo::web {

// Runs every connection on a thread of its own, so a handler that waits for
// a slow worker (up to 180 s) never holds up other browsers. At most
// max_threads connections are served at once; the accepting thread waits for
// a free slot beyond that.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(size_t max_threads) : max_(max_threads) {}
  void enqueue(std::function<void()> fn) override;
  // Waits until every running connection thread has ended.
  void shutdown() override;

 private:
  size_t max_;
  size_t running_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

inline constexpr size_t MAX_CONNECTION_THREADS = 256;
// Update archives are uploaded by hand; nothing else comes near this size.
inline constexpr size_t MAX_BODY_BYTES = 64 * 1024 * 1024;

// Sets up server to hand every request to router with ctx: the thread per
// connection queue, time-outs, the body limit, cookie sessions in and out,
// and the generic 500 for anything that escapes.
void configure_server(httplib::Server& server, AppContext& ctx, const Router& router);

// Converts an httplib request into the console's form, decoding the session
// cookie with key at time now.
Request to_request(const httplib::Request& raw, const std::string& key, int64_t now);

}  // namespace wexo::web
