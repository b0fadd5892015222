#include "web/server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "console_fixture.h"

namespace wexo::testing {
namespace {

// A request that waits a long time (an update install waits up to 180 s)
// must not hold up anyone else: each connection has its own thread.
TEST(Server, ASlowHandlerStarvesNobody) {
  ConsoleFixture c;
  c.provision();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  c.router.add("GET", "/slow", web::Access::open, [&](AppContext&, web::Request&, web::Response& res) {
    entered.set_value();
    released.wait();
    res.body = "slow done";
  });
  c.router.add("GET", "/boom", web::Access::open,
               [](AppContext&, web::Request&, web::Response&) { throw std::runtime_error("secret detail"); });

  httplib::Server server;
  web::configure_server(server, c.ctx, c.router);
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  auto slow = std::async(std::launch::async, [port] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    auto r = client.Get("/slow");
    return r ? r->body : std::string("no answer");
  });
  entered.get_future().wait();

  // Several quick requests complete while the slow one is still waiting.
  for (int i = 0; i < 20; ++i) {
    httplib::Client client("127.0.0.1", port);
    auto r = client.Get("/login");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  httplib::Client client("127.0.0.1", port);
  auto boom = client.Get("/boom");
  ASSERT_TRUE(boom);
  EXPECT_EQ(boom->status, 500);
  EXPECT_EQ(boom->body.find("secret detail"), std::string::npos);
  EXPECT_EQ(client.Get("/login")->status, 200);

  release.set_value();
  EXPECT_EQ(slow.get(), "slow done");
  server.stop();
  serving.join();
}

TEST(Server, SessionCookieIsSetOnlyWhenTheSessionChanges) {
  ConsoleFixture c;
  c.provision();
  httplib::Server server;
  web::configure_server(server, c.ctx, c.router);
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/login");
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  auto failed = client.Post("/login", "username=admin&password=nope", "application/x-www-form-urlencoded");
  EXPECT_EQ(failed->status, 200);
  // The failure message was shown on this very page, so nothing is left over.
  EXPECT_FALSE(failed->has_header("Set-Cookie"));
  auto ok = client.Post("/login", "username=admin&password=pluvo", "application/x-www-form-urlencoded");
  EXPECT_EQ(ok->status, 302);
  EXPECT_NE(ok->get_header_value("Set-Cookie").find("wexo_session="), std::string::npos);
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace wexo::testing
