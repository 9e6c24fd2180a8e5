// The test run as the window drives it, for the guest machine where no display runs: in the
// current folder, the first press and then one press per answer given, each followed by the hook
// (when one is given, run in /) with the number of answers pressed so far. Every press prints a
// line once it is done (acknowledged), with the box's message where the program would show one,
// so the host sees what the candidate would have seen, and last how long the end took, from the
// start of Finish to the run's files closed. Exits as the program does: 1 when an answer is lost.
//
//   mctest-guest-driver [--hook COMMAND] ANSWER...
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "IoError.h"
#include "TestRun.h"
#include "TestWindow.h"

namespace {

class TNoWindow : public mctest::TTestWindow {
 public:
  void ShowQuestion(const mctest::TTextLine&) override {}
  void ShowAnswers(const mctest::TTextLine&) override {}
  void AppendAnswer(const mctest::TTextLine&) override {}
  void EndProgram() override { ended = true; }
  bool ended = false;
};

void RunHook(const std::string& hook, std::size_t answered) {
  if (hook.empty()) return;
  // Run in /, with no $PWD: a shell looks at the folder $PWD names, which on a share whose server
  // is away waits out the mount's timeout, and the end would come that much after the last press.
  const std::string command = "cd / && " + hook + " " + std::to_string(answered);
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "hook failed: %s\n", command.c_str());
}

// One press; true when it showed a box.
bool Press(mctest::TTestRun& run, TNoWindow& window, std::size_t answered) {
  try {
    run.Advance(window);
    std::printf("press %zu ok\n", answered);
    std::fflush(stdout);
    return false;
  } catch (const mctest::EInOutError& error) {
    std::printf("press %zu told: %s\n", answered, error.what());
    std::fflush(stdout);
    return true;
  }
}

// The whole run; `endStarted` is when its end began. The run's files are closed on return.
int Drive(const std::string& hook, const std::vector<std::string>& answers,
          std::chrono::steady_clock::time_point& endStarted) {
  mctest::TTestRun run;
  TNoWindow window;
  try {
    run.Start();
  } catch (const std::exception& error) {
    std::printf("start told: %s\n", error.what());
    return 1;
  }
  Press(run, window, 0);
  RunHook(hook, 0);
  for (std::size_t i = 0; i < answers.size() && !window.ended; ++i) {
    run.SetAnswerText(answers[i]);
    Press(run, window, i + 1);
    RunHook(hook, i + 1);
  }
  endStarted = std::chrono::steady_clock::now();
  try {
    run.Finish();
  } catch (const mctest::EInOutError& error) {
    std::printf("finish told: %s\n", error.what());
    for (const std::int32_t block : run.UnwrittenBlocks()) std::printf("lost %d\n", block);
    return 1;
  }
  std::printf("finish ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  ::unsetenv("PWD");  // for the hook's shell: see RunHook
  std::string hook;
  std::vector<std::string> answers;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--hook" && i + 1 < argc) {
      hook = argv[++i];
    } else {
      answers.emplace_back(argv[i]);
    }
  }
  auto endStarted = std::chrono::steady_clock::now();
  const int status = Drive(hook, answers, endStarted);
  const std::chrono::duration<double> end = std::chrono::steady_clock::now() - endStarted;
  std::printf("end took %.1f s\n", end.count());
  return status;
}
