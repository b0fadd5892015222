/*
 * Answers the owner's power and service requests as JSON: an SSH restart that runs during the
 * request, and restarts of the console, reboots and shutdowns that answer first and act later.
 * Every action is refused in demo mode. The delayed ones hand a task to the TaskLauncher, which
 * sleeps and then runs the command through the shared runner and env.
 */
#include "power_actions.h"

#include <thread>

#include "identity.h"

namespace wexo {
namespace {

JsonAnswer demo_refusal() { return {403, {{"ok", false}, {"message", "Disabled in demo"}}}; }

JsonAnswer delayed(const AdminContext& ctx, const TaskLauncher& launch, Command cmd) {
  if (ctx.demo_mode) return demo_refusal();
  CommandRunner& runner = ctx.runner;
  Env& env = ctx.env;
  // The task holds only the runner and env references and its own copy of the command, so it does
  // not depend on the AdminContext object after delayed returns.
  launch([&runner, &env, cmd = std::move(cmd)] {
    env.sleep(POWER_ACTION_DELAY);
    runner.run(cmd, 120);
  });
  return {200, {{"ok", true}}};
}

}  // namespace

TaskLauncher detached_thread_launcher() {
  // Detaching lets the thread object go out of scope without joining; a joinable std::thread would
  // terminate the process when destroyed.
  return [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

JsonAnswer restart_ssh(const AdminContext& ctx) {
  if (ctx.demo_mode) return demo_refusal();
  // The first two only prepare the restart (host keys, start at boot); what
  // the owner asked for is the restart, so its outcome is the answer.
  ctx.runner.run({"dpkg-reconfigure", "-f", "noninteractive", "openssh-server"}, 300);
  ctx.runner.run({"systemctl", "enable", "ssh"}, 60);
  CommandResult r = ctx.runner.run({"systemctl", "restart", "ssh"}, 60);
  if (!r.ok()) {
    // The error text is stderr, else stdout, else the status: empty output with status 5 gives
    // "systemctl restart ssh failed with status 5".
    std::string error = trim(r.err);
    if (error.empty()) error = trim(r.out);
    if (error.empty()) error = "systemctl restart ssh failed with status " + std::to_string(r.status);
    return {200, {{"ok", false}, {"error", error}}};
  }
  return {200, {{"ok", true}, {"message", "SSH restarted"}}};
}

JsonAnswer restart_service(const AdminContext& ctx, const TaskLauncher& launch) {
  return delayed(ctx, launch, {"systemctl", "restart", "wexo-web"});
}

JsonAnswer reboot_device(const AdminContext& ctx, const TaskLauncher& launch) {
  return delayed(ctx, launch, {"reboot"});
}

JsonAnswer shutdown_device(const AdminContext& ctx, const TaskLauncher& launch) {
  return delayed(ctx, launch, {"shutdown", "now"});
}

}  // namespace wexo
