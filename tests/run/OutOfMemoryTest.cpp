// Out of memory at each allocation of a whole test in turn: the run, the result file and the
// stand-in window under the allocation that fails, one run of the test for every allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "FailingAllocation.h"
#include "FakeWindow.h"
#include "Fixtures.h"
#include "IoError.h"
#include "ResultFile.h"
#include "ScratchDir.h"
#include "TestRun.h"

namespace mctest {
namespace {

using testing::ReadFile;
using testing::TFailingAllocation;
using testing::TFakeWindow;

constexpr std::int32_t kBlocks = TTestRun::kBlockCount;
constexpr const char* kChoices[kBlocks] = {"2", "3", "1", "4", "3", "1", "2", "3"};

// Long lines live on the heap; answer 2 is short, and grows onto it when its CR LF is added.
std::vector<std::string> Block(int k) {
  const std::string n = std::to_string(k);
  return {"Question " + n + ": which of these three answers is right?",
          "answer " + n + ".1, long enough to be kept on the heap", "the answer " + n + ".2",
          "answer " + n + ".3, long enough to be kept on the heap as well"};
}

std::string QuestionFile() {
  std::string text;
  for (int k = 1; k <= kBlocks; ++k) {
    for (const std::string& line : Block(k)) text += line + "\r\n";
  }
  return text;
}

// What a person at the window sees and what the run holds, after a press.
struct TLook {
  std::int32_t presses = 0;
  std::int32_t recorded = 0;
  std::string question, answers;
  std::vector<std::string> block;  // the run's lines of the block on show
  std::string answered;            // results.txt, then the answers queued for it, each with CR LF
  bool operator==(const TLook&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TLook& look) {
  out << "presses " << look.presses << ", recorded " << look.recorded << ", question '"
      << look.question << "', answers '" << look.answers << "', block";
  for (const std::string& line : look.block) out << " '" << line << "'";
  out << ", answered '" << look.answered << "'";
  return out;
}

TLook LookAt(const TTestRun& run, const TFakeWindow& window) {
  std::string answered = ReadFile("results.txt");
  for (const std::string_view queued : run.UnwrittenAnswers()) answered.append(queued) += "\r\n";
  return {run.PressCount(),
          run.RecordedNumber(),
          window.questions.empty() ? "" : window.questions.back(),
          window.answers,
          {run.Question(), run.Answer1(), run.Answer2(), run.Answer3()},
          answered};
}

// After press `press` has gone through: block `press` on show (the last stays at the ninth), and
// every answer chosen so far in the file.
TLook Completed(int press) {
  const int shown = press > kBlocks ? kBlocks : press;
  const std::vector<std::string> block = Block(shown);
  TLook look;
  look.presses = press;
  look.question = block[0];
  look.answers = block[1] + " " + block[2] + " " + block[3];
  look.block = block;
  for (int k = 1; k < press; ++k) {
    const int number = kChoices[k - 1][0] - '0';
    if (number <= 3) look.answered += Block(k)[static_cast<std::size_t>(number)] + "\r\n";
    look.recorded = number <= 3 ? number : 0;
  }
  // The recorded answer is handed to the result file: it stays empty until the next block.
  if (press > kBlocks && look.recorded > 0)
    look.block[static_cast<std::size_t>(look.recorded)] = "";
  return look;
}

// The window was told the whole block that press `press` shows, each call through to its end.
bool ToldWhole(const TFakeWindow& window, int press) {
  const std::vector<std::string> block = Block(std::min(press, kBlocks));
  const std::vector<std::string> calls = {"ShowQuestion " + block[0], "ShowAnswers " + block[1],
                                          "AppendAnswer " + block[2], "AppendAnswer " + block[3]};
  return window.calls.size() >= calls.size() &&
         std::equal(calls.begin(), calls.end(), window.calls.end() - 4);
}

// The file size limit that stops the answers of blocks kFullFrom to kFullUntil - 1 part-way, as a
// disk that fills up and is freed again would: so failed writes, their cut-backs and the errors
// they throw are under the failing allocation too.
constexpr int kFullFrom = 3;
constexpr int kFullUntil = 6;
constexpr rlim_t kFreeBytes = 10;

// A whole test with allocation `failAt` failing (0: none), on a disk that is full for a while
// where `diskFills`. Returns the allocations it counted.
std::uint64_t RunWholeTest(std::uint64_t failAt, bool diskFills) {
  const testing::TWorkDir dir;
  testing::WriteFile("base.in", QuestionFile());
  TFailingAllocation allocation(failAt);
  TTestRun run;
  TFakeWindow window;
  for (;;) {
    try {
      allocation.Counted([&] { run.Start(); });
      break;
    } catch (const std::bad_alloc&) {
      EXPECT_FALSE(std::filesystem::exists("results.txt")) << "a failed start touches no file";
    }
  }
  std::optional<testing::TFileSizeLimit> full;
  // A press is done when it returns, or when it throws the failed write of a full disk.
  const auto press = [&] {
    try {
      allocation.Counted([&] { run.Advance(window); });
    } catch (const EInOutError& error) {
      EXPECT_TRUE(full) << "a press failed with " << error.what();
    }
  };
  for (int number = 1; number <= kBlocks + 1; ++number) {
    if (diskFills && number == kFullFrom)
      full.emplace(std::filesystem::file_size("results.txt") + kFreeBytes);
    if (number == kFullUntil) full.reset();
    if (number > 1) run.SetAnswerText(kChoices[number - 2]);
    const TLook before = LookAt(run, window);
    const bool failedBefore = allocation.Failed();
    bool outOfMemory = false;
    try {
      press();
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      EXPECT_NE(allocation.Failed(), failedBefore) << "out of memory without a failed allocation";
    }
    const TLook after = LookAt(run, window);
    // Told "Out of memory", or shown a block not whole, a person presses again.
    if (allocation.Failed() != failedBefore && (outOfMemory || !ToldWhole(window, number))) {
      if (after.presses == before.presses) {
        EXPECT_EQ(after, before) << "press " << number << " changed something, then failed";
      } else {
        // It recorded in full, then could not show all of the next block: that is left to the
        // next press, which records nothing.
        TLook recorded = Completed(number);
        recorded.question = after.question;
        recorded.answers = after.answers;
        recorded.block = after.block;
        EXPECT_EQ(after, recorded) << "press " << number << " failed half-way through its record";
      }
      press();
    }
    EXPECT_EQ(LookAt(run, window), Completed(number)) << "after press " << number;
    EXPECT_TRUE(ToldWhole(window, number)) << "after press " << number;
  }
  EXPECT_EQ(window.endCalls, 1);
  try {
    allocation.Counted([&] { run.Finish(); });
  } catch (const std::bad_alloc&) {
    allocation.Counted([&] { run.FinishAgain(); });
  }
  EXPECT_EQ(ReadFile("results.txt"), Completed(kBlocks + 1).answered)
      << "every answer once, in order";
  EXPECT_EQ(allocation.Failed(), failAt > 0) << "allocation " << failAt << " was never made";
  return allocation.Count();
}

class EveryAllocationTest : public ::testing::TestWithParam<bool> {};

TEST_P(EveryAllocationTest, FailingInTurnLeavesTheTestInStep) {
  const bool diskFills = GetParam();
  const std::uint64_t allocations = RunWholeTest(0, diskFills);
  ASSERT_FALSE(HasFailure()) << "the test goes wrong with memory to spare";
  for (std::uint64_t failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(allocations));
    RunWholeTest(failAt, diskFills);
    if (HasFailure()) break;  // the first allocation that shows the fault is enough
  }
  RecordProperty("allocations", std::to_string(allocations));
}

INSTANTIATE_TEST_SUITE_P(OutOfMemoryTest, EveryAllocationTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OnADiskThatFillsUp" : "OnADiskWithRoom";
                         });

// Lines queue up while the disk is full, until the queue needs more memory than there is: the line
// it has no room for stays with the caller, whole, and the queue as it was.
TEST(OutOfMemoryTest, LineTheQueueHasNoRoomForStaysTheCallers) {
  const testing::TWorkDir dir;
  std::filesystem::create_symlink("/dev/full", "results.txt");
  TResultFile results;
  std::deque<std::string> queued;
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {
    std::string line = "answer " + std::to_string(i) + ", waiting for room on the disk";
    line.reserve(line.size() + 2);  // the queue's own memory is the first asked for
    const std::string whole = line;
    TFailingAllocation allocation(1);
    try {
      // With the queue's room there, the failing allocation is the full disk's error message.
      allocation.Counted([&] { results.WriteLine(std::move(line)); });
      queued.push_back(whole + "\r\n");
    } catch (const std::bad_alloc&) {
      refused = true;
      EXPECT_EQ(line, whole);
    }
    ASSERT_EQ(results.Pending(), queued) << "line " << i;
  }
  EXPECT_TRUE(refused) << "the queue never asked for more memory";
}

}  // namespace
}  // namespace mctest
