#pragma once

#include <functional>

#include "admin_context.h"

namespace wexo {

// Hands a task to a background thread that nobody waits for. Tests replace
// it to run the task when they choose, after the answer has been looked at.
using TaskLauncher = std::function<void(std::function<void()>)>;

// A launcher on a detached std::thread, which does not keep the console
// alive.
TaskLauncher detached_thread_launcher();

// How long the delayed actions wait after answering, so the answer reaches
// the browser before the console or the device goes down.
inline constexpr double POWER_ACTION_DELAY = 2.0;

// /api/system/restart-ssh: reconfigures, enables and restarts the SSH server
// during the request. ok false with the trimmed error output when the
// restart itself fails. Demo mode: 403, runs nothing.
JsonAnswer restart_ssh(const AdminContext& ctx);

// /restart-service, /reboot, /shutdown: answer ok at once and launch a task
// that sleeps POWER_ACTION_DELAY seconds (ctx.env.sleep) and runs the fixed
// command. Demo mode: 403, launches nothing. The task uses ctx.runner and
// ctx.env, which must outlive it (in the service they live as long as the
// process).
JsonAnswer restart_service(const AdminContext& ctx, const TaskLauncher& launch);
JsonAnswer reboot_device(const AdminContext& ctx, const TaskLauncher& launch);
JsonAnswer shutdown_device(const AdminContext& ctx, const TaskLauncher& launch);

}  // namespace wexo
