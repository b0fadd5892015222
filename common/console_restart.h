#pragma once

#include "command_runner.h"
#include "env.h"

namespace wexo {

// The line that restarts the console service, only when the service
// manager's reload succeeded.
inline constexpr const char* CONSOLE_RESTART_LINE = "systemctl daemon-reload && systemctl restart wexo-web";
inline constexpr double CONSOLE_RESTART_DELAY_SECONDS = 2;

// Starts a background thread that waits 2 s (env.sleep) and then runs
// CONSOLE_RESTART_LINE through runner; its outcome is not looked at. Returns
// at once. runner and env must outlive the thread (see below).
void schedule_console_restart(CommandRunner& runner, Env& env);

// Waits until every scheduled restart has run its command. A program that
// would end before then (updater, monitor) calls it before it exits; a
// restart still pending when the process ends is waited for as well.
void wait_for_console_restarts();

}  // namespace wexo
