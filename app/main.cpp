// app: the web console service.
#include <httplib.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "identity.h"
#include "paths.h"

int main(int argc, char** argv) {
  using namespace wexo;
  int port = 8080;
  if (const char* p = std::getenv("DEMO_PORT")) port = std::atoi(p);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);

  const std::string dir = program_dir();
  httplib::Server server;
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    auto version = read_file(join_path(dir, ".version"));
    std::string v = version ? trim(*version) : "0.0.0";
    res.set_content("<!doctype html><title>Wexo</title><p>Wexo probe, version " + v + " installed.</p>",
                    "text/html; charset=utf-8");
  });
  std::cerr << "app: listening on 0.0.0.0:" << port << "\n";
  if (!server.listen("0.0.0.0", port)) {
    std::cerr << "app: cannot listen on port " << port << "\n";
    return 1;
  }
  return 0;
}
