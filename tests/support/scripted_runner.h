#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "command_runner.h"

namespace wexo::testing {

// A CommandRunner that runs nothing: it records every command with its time
// limit and answers from a script. Rules are tried in the order they were
// added; a rule matches when the command's text() starts with its prefix. A
// rule with a count answers that many times and is then used up. Commands no
// rule matches get the fallback result (status 0, no output, by default).
class ScriptedRunner : public CommandRunner {
 public:
  struct Call {
    Command cmd;
    double timeout;
  };

  ScriptedRunner& on(const std::string& prefix, CommandResult result, int times = -1) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({prefix, [result](const Command&) { return result; }, times});
    return *this;
  }
  ScriptedRunner& on(const std::string& prefix, std::function<CommandResult(const Command&)> answer, int times = -1) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({prefix, std::move(answer), times});
    return *this;
  }
  void set_fallback(CommandResult result) { fallback_ = std::move(result); }

  CommandResult run(const Command& cmd, double timeout = 60) override {
    std::function<CommandResult(const Command&)> answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({cmd, timeout});
      std::string text = cmd.text();
      for (auto& rule : rules_) {
        if (rule.times == 0 || text.rfind(rule.prefix, 0) != 0) continue;
        if (rule.times > 0) --rule.times;
        answer = rule.answer;
        break;
      }
    }
    return answer ? answer(cmd) : fallback_;
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The text() of every command run so far, in order.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.cmd.text());
    return out;
  }

 private:
  struct Rule {
    std::string prefix;
    std::function<CommandResult(const Command&)> answer;
    int times;
  };
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<Call> calls_;
  CommandResult fallback_{0, "", ""};
};

}  // namespace wexo::testing
