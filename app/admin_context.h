#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"
#include "device_store.h"
#include "env.h"

namespace wexo {

// What the administration actions of the console work on. Everything that
// touches the system is reached through these members, so tests can hand in
// a scripted runner, a fixture root and a fake clock.
struct AdminContext {
  const DeviceStore& store;
  CommandRunner& runner;
  Env& env;
  bool demo_mode = false;
  // The directory of the running console program; run-now and the cron line
  // use the monitor program found there.
  std::string program_dir;
};

// Submitted form fields by name; a missing field is absent from the map.
using Form = std::map<std::string, std::string>;

// The field's value, or "" when the form does not carry it.
inline std::string form_field(const Form& form, const std::string& name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

// A one-shot message for the next rendered page.
struct Flash {
  std::string category;  // "error", "success" or "info"
  std::string text;

  bool operator==(const Flash&) const = default;
};

// The answer of a form action: messages to flash, then a redirect.
struct ActionResult {
  std::vector<Flash> flashes;
  std::string redirect;
};

// The answer of a JSON endpoint.
struct JsonAnswer {
  int status = 200;
  nlohmann::json body;
};

inline constexpr const char* DEMO_DISABLED = "Disabled in the public demo.";

}  // namespace wexo
