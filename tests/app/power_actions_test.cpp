/*
 * Tests the power endpoints against a ScriptedRunner and FakeEnv. The delayed actions answer first
 * and hand their work to a TaskLauncher. keeping_launcher stores that work so each test can run it
 * afterwards and check the two-second sleep before the command. Demo mode must refuse every action
 * without running or scheduling anything. restart_ssh runs its commands during the request and
 * turns a failed restart into an error message. The real detached_thread_launcher is checked to
 * run its task on another thread.
 */
#include "power_actions.h"

#include <future>
#include <thread>

#include "admin_fixture.h"

namespace wexo::testing {
namespace {

class PowerTest : public AdminFixture {
 protected:
  // Keeps the launched tasks so the test runs them after the answer.
  TaskLauncher keeping_launcher() {
    // The lambda captures this and appends to tasks, so it must not outlive the fixture.
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  std::vector<std::function<void()>> tasks;
};

using Endpoint = JsonAnswer (*)(const AdminContext&, const TaskLauncher&);

TEST_F(PowerTest, DelayedActionsRunTheirCommandTwoSecondsAfterTheAnswer) {
  struct Case {
    const char* name;
    Endpoint endpoint;
    std::vector<std::string> argv;
  } cases[] = {
      {"restart-service", restart_service, {"systemctl", "restart", "wexo-web"}},
      {"reboot", reboot_device, {"reboot"}},
      {"shutdown", shutdown_device, {"shutdown", "now"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runner and clock for each case, with tasks cleared, so calls and sleeps are counted
    // for this case only.
    ScriptedRunner r;
    FakeEnv clock;
    tasks.clear();
    AdminContext context{store, r, clock, false, ""};
    JsonAnswer answer = c.endpoint(context, keeping_launcher());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, (nlohmann::json{{"ok", true}}));
    // Answered before anything ran.
    EXPECT_TRUE(r.calls().empty());
    ASSERT_EQ(tasks.size(), 1u);
    // Running the stored task must first sleep 2.0 seconds on the fake clock and then run exactly
    // one command.
    tasks[0]();
    EXPECT_EQ(clock.sleeps, std::vector<double>{2.0});
    ASSERT_EQ(r.calls().size(), 1u);
    EXPECT_EQ(r.calls()[0].cmd.argv, c.argv);
  }
}

TEST_F(PowerTest, DemoModeRefusesEveryActionAndRunsNothing) {
  const nlohmann::json refused = {{"ok", false}, {"message", "Disabled in demo"}};
  for (Endpoint endpoint : {restart_service, reboot_device, shutdown_device}) {
    // ctx(true) is the demo-mode context. Neither the runner nor the clock may see any use.
    JsonAnswer answer = endpoint(ctx(true), keeping_launcher());
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, refused);
  }
  JsonAnswer ssh = restart_ssh(ctx(true));
  EXPECT_EQ(ssh.status, 403);
  EXPECT_EQ(ssh.body, refused);
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(env.sleeps.empty());
}

TEST_F(PowerTest, RestartSshRunsItsCommandsInOrder) {
  // A failing dpkg-reconfigure does not change the result; the restart still reports success.
  runner.on("dpkg-reconfigure", {1, "", "debconf: unable to initialize frontend"});  // not looked at
  JsonAnswer answer = restart_ssh(ctx());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, (nlohmann::json{{"ok", true}, {"message", "SSH restarted"}}));
  EXPECT_EQ(runner.texts(), (std::vector<std::string>{"dpkg-reconfigure -f noninteractive openssh-server",
                                                      "systemctl enable ssh", "systemctl restart ssh"}));
  // Every command is passed as argv, not through a shell.
  for (const auto& call : runner.calls()) EXPECT_FALSE(call.cmd.is_shell());
}

// A failed restart still answers 200, with ok false. Blanks are trimmed from stderr. When stderr
// is empty, the message is built from the command and its status.
TEST_F(PowerTest, RestartSshReportsAFailedRestart) {
  struct Case {
    CommandResult restart;
    std::string error;
  } cases[] = {
      {{5, "", "  Failed to restart ssh.service: Unit ssh.service not found.\n"},
       "Failed to restart ssh.service: Unit ssh.service not found."},
      {{-1, "", "No such file or directory: 'systemctl'"}, "No such file or directory: 'systemctl'"},
      {{1, "", ""}, "systemctl restart ssh failed with status 1"},
  };
  for (const auto& c : cases) {
    ScriptedRunner r;
    r.on("systemctl restart ssh", c.restart);
    AdminContext context{store, r, env, false, ""};
    JsonAnswer answer = restart_ssh(context);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, (nlohmann::json{{"ok", false}, {"error", c.error}}));
  }
}

TEST_F(PowerTest, RealLauncherRunsTheTaskOnAnotherThread) {
  std::promise<std::thread::id> ran;
  auto done = ran.get_future();
  // The task sets the promise with its own thread id. get() waits until the task has run.
  detached_thread_launcher()([&ran] { ran.set_value(std::this_thread::get_id()); });
  EXPECT_NE(done.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace wexo::testing
