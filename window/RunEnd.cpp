/*
 * Finishes the run where nothing may be thrown, and words the error.
 */
#include "RunEnd.h"

#include <cstdio>
#include <exception>

#include "ErrorText.h"
#include "TestRun.h"

namespace mctest {

void FinishOrReport(TTestRun& run) noexcept {
  try {
    // A throw out of an exit hook would call std::terminate, so the error stops here.
    run.Finish();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", FinishErrorText(error).c_str());
  }
}

std::string FinishErrorText(const std::exception& error) {
  return ErrorBoxText(std::string("The results could not be written to ") + TResultFile::kName +
                      ": " + error.what());
}

}  // namespace mctest
