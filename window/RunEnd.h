// Finishing the test run exactly once, whichever way the process ends.
//
// The entry finishes the run itself after the window is gone. But when the display connection
// breaks, Qt calls exit(1) from inside the message loop; an exit hook then finishes the run, so
// that every recorded answer still reaches the result file. After a fatal error of Qt the process
// ends at once, without exit hooks, once FinishRunOrReport has run.
#pragma once

#include <exception>
#include <string>

namespace mctest {

class TTestRun;

// From now on the run is finished at exit unless FinishRun has run first. Called once.
void FinishAtExit(TTestRun& run);

// Finishes the run given to FinishAtExit, if it has not been finished; throws Finish's error.
void FinishRun();

// FinishRun, with its error written to stderr instead of thrown.
void FinishRunOrReport() noexcept;

// What the user is told when FinishRun failed, by the error box rule.
std::string FinishErrorText(const std::exception& error);

}  // namespace mctest
