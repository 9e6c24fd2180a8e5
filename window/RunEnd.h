// Finishing the test run, whichever way the process ends.
//
// The entry finishes the run itself after the window is gone. But when the display connection
// breaks, Qt calls exit(1) from inside the message loop, and after a fatal error of Qt the process
// ends by quick_exit; the entry's exit hooks then finish the run too, so that every recorded
// answer still reaches the result file. TTestRun::Finish does its work only once, so a hook does
// nothing after the entry has finished the run.
#pragma once

#include <exception>
#include <string>

namespace mctest {

class TTestRun;

// Finishes `run`, with its error written to stderr instead of thrown.
void FinishOrReport(TTestRun& run) noexcept;

// What the user is told when the run could not be finished, by the error box rule.
std::string FinishErrorText(const std::exception& error);

}  // namespace mctest
