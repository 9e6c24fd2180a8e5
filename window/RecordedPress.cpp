#include "RecordedPress.h"

#include <utility>

#include "ShownText.h"

namespace mctest {

// One byte past what is shown, so that the cut at the end falls where it falls on the whole line.
void TRecordedPress::Keep(TCall::TKind kind, const TTextLine& text) {
  calls_.push_back({kind, text.substr(0, kMaxShownBytes + 1)});
}

void TRecordedPress::ShowIn(TTestWindow& window) {
  const std::vector<TCall> calls = std::exchange(calls_, {});
  const std::exception_ptr error = std::exchange(error_, nullptr);
  for (const TCall& call : calls) {
    switch (call.kind) {
      case TCall::kQuestion:
        window.ShowQuestion(call.text);
        break;
      case TCall::kAnswers:
        window.ShowAnswers(call.text);
        break;
      case TCall::kAppend:
        window.AppendAnswer(call.text);
        break;
      case TCall::kEnd:
        window.EndProgram();
        break;
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace mctest
