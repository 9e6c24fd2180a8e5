#include "RunEnd.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "ErrorText.h"
#include "TestRun.h"

namespace mctest {
namespace {

TTestRun* unfinished = nullptr;

}  // namespace

void FinishAtExit(TTestRun& run) {
  unfinished = &run;
  std::atexit(FinishRunOrReport);
}

void FinishRunOrReport() noexcept {
  try {
    FinishRun();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", FinishErrorText(error).c_str());
  }
}

void FinishRun() {
  if (TTestRun* run = std::exchange(unfinished, nullptr)) run->Finish();
}

std::string FinishErrorText(const std::exception& error) {
  return ErrorBoxText(std::string("The results could not be written to ") + TResultFile::kName +
                      ": " + error.what());
}

}  // namespace mctest
