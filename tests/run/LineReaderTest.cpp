#include "LineReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "IoError.h"

namespace mctest {
namespace {

using namespace std::string_literals;

// Hands out `data` in reads of at most `chunk` bytes; read number `failAt` (0-based) fails once
// with `failErrno`.
class TMemorySource : public TByteSource {
 public:
  TMemorySource(std::string data, std::size_t chunk, int failAt = -1, int failErrno = EIO)
      : data_(std::move(data)), chunk_(chunk), failAt_(failAt), failErrno_(failErrno) {}

  ssize_t Read(char* buffer, std::size_t size) override {
    // The failed read counts as well, so the next one gets past `failAt` and goes on from the same
    // `pos_`. The default of -1 matches no read, as the count starts at 0.
    if (reads_++ == failAt_) {
      errno = failErrno_;
      return -1;
    }
    // At the end of the data this is 0, which means end of file as for read(2).
    const std::size_t n = std::min({size, chunk_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
  int reads_ = 0;
  int failAt_;
  int failErrno_;
};

// An endless stream of one byte, like a symlink to /dev/zero.
class TEndlessSource : public TByteSource {
 public:
  ssize_t Read(char* buffer, std::size_t size) override {
    std::memset(buffer, 'z', size);
    return static_cast<ssize_t>(size);
  }
};

std::vector<std::string> ReadLines(TLineReader& reader, std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    TReadLine line = reader.ReadLine();
    EXPECT_FALSE(line.tooLong) << "line " << i;
    lines.push_back(std::move(line.text));
  }
  return lines;
}

struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;  // then empty lines for ever
};

const std::string kLong(300, 'L');

// A CR is dropped wherever it stands, so three CRs alone still make one empty line. The CtrlZFirst
// literal is split because "\x1a" followed directly by "abc" would be read as one longer hex
// escape.
const LineCase kLineCases[] = {
    {"EmptyFile", "", {}},
    {"LastLineWithoutEnd", "abc", {"abc"}},
    {"LfEnds", "a\nb\n", {"a", "b"}},
    {"MixedLfAndCrLf", "a\r\nb\nc\r\nd", {"a", "b", "c", "d"}},
    {"CrCrLfIsOneEnd", "a\r\r\nb", {"a", "b"}},
    {"LoneCrIsDropped", "ab\rcd\r\n", {"abcd"}},
    {"LoneCrBeforeLf", "ab\rcd\n", {"abcd"}},
    {"OnlyCrs", "\r\r\r", {""}},
    {"EmptyLinesKept", "\n\nx\n", {"", "", "x"}},
    {"FiveLines", "q\n1\n2\n3\nq2\n", {"q", "1", "2", "3", "q2"}},
    {"CtrlZMidLineEndsTheData", "l1\nl2\x1arest\nl3\n", {"l1", "l2"}},
    {"CtrlZFirst",
     "\x1a"
     "abc\n",
     {}},
    {"NulAndHighBytesPass", "a\0b\xff\xe0\n"s, {"a\0b\xff\xe0"s}},
    {"BlanksNotTrimmed", "  a \t\n", {"  a \t"}},
    {"LineLongerThan255", kLong + "\nx", {kLong, "x"}},
};

class LineRulesTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRulesTest, SplitsTheSameWayInAnyChunking) {
  const LineCase& c = GetParam();
  // Small chunks put every kind of line end across two reads at some point: with chunk 1, the CR
  // and LF of "a\r\n" come separately.
  for (std::size_t chunk :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, TLineReader::kBlockSize}) {
    TMemorySource source(c.input, chunk);
    TLineReader reader(source);
    std::vector<std::string> expected = c.lines;
    // Adds three empty lines, so that EmptyFile expects exactly three and the end is seen to stay
    // the end.
    expected.resize(expected.size() + 3);
    EXPECT_EQ(ReadLines(reader, expected.size()), expected) << "chunk " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(LineReaderTest, LineRulesTest, ::testing::ValuesIn(kLineCases),
                         testing::TRowName());

TEST(LineReaderTest, LineAcrossBlocksWithCrOnTheBoundaryIsWhole) {
  std::string line(TLineReader::kBlockSize * 3 + 5, 'x');
  std::string input = line;
  input[TLineReader::kBlockSize - 1] = '\r';  // the CR is the last byte of the first block
  line.erase(TLineReader::kBlockSize - 1, 1);
  TMemorySource source(input + "\r\nnext", TLineReader::kBlockSize);
  TLineReader reader(source);
  EXPECT_EQ(ReadLines(reader, 2), (std::vector<std::string>{line, "next"}));
}

TEST(LineReaderTest, FailedReadKeepsThePartialLineForTheNextCall) {
  // Read 0 gives "first\nse" and read 1 fails while "se" is already taken. The call after the
  // error must join it to "cond half".
  TMemorySource source("first\nsecond half\nthird\n", 8, /*failAt=*/1);
  TLineReader reader(source);
  EXPECT_EQ(ReadLines(reader, 1), std::vector<std::string>{"first"});
  EXPECT_THAT([&] { reader.ReadLine(); }, testing::ThrowsIoError(kForeignErrnoBase + EIO))
      << "the failed read must be reported";
  EXPECT_EQ(ReadLines(reader, 2), (std::vector<std::string>{"second half", "third"}));
}

// Claims a size far beyond any memory until `truthful`: the room the reader makes for a long line,
// sized to the rest of the data, then cannot be had, as when memory runs out.
class TOverstatedSource : public TMemorySource {
 public:
  using TMemorySource::TMemorySource;
  std::uint64_t SizeHint() const override { return truthful ? 0 : std::uint64_t{1} << 60; }
  bool truthful = false;
};

TEST(LineReaderTest, FailedAllocationLosesNothingOfTheLine) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation instead of throwing";
#endif
  std::string input, line;
  // Each piece ends in a CR that the reader drops, so `line` is the input without its CRs and a
  // lost or repeated piece would show.
  for (int i = 0; line.size() < 3 * TLineReader::kBlockSize; ++i) {
    input += "piece " + std::to_string(i) + "\r";
    line += "piece " + std::to_string(i);
  }
  TOverstatedSource source(input + "\nnext\n", TLineReader::kBlockSize);
  // The limit lies above the claimed size of 1 << 60, so the line is not refused as too long
  // before the allocation fails.
  TLineReader reader(source, std::size_t{1} << 61);
  EXPECT_THROW(reader.ReadLine(), std::bad_alloc);  // at the second block
  source.truthful = true;
  EXPECT_EQ(ReadLines(reader, 2), (std::vector<std::string>{line, "next"}));
}

TEST(LineReaderTest, InterruptedReadIsRetried) {
  // In reads of one byte, read 2 is the one that would bring "b"; it fails once and no error
  // shows.
  TMemorySource source("a\nb\n", 1, /*failAt=*/2, EINTR);
  TLineReader reader(source);
  EXPECT_EQ(ReadLines(reader, 3), (std::vector<std::string>{"a", "b", ""}));
}

TEST(LineReaderTest, BrokenPipeIsTheEndOfTheData) {
  // Read 0 gives "a\n" and read 1 fails. The source could still hand out "b" afterwards, so the
  // empty lines show that the reader does not ask again.
  TMemorySource source("a\nb", 2, /*failAt=*/1, EPIPE);
  TLineReader reader(source);
  EXPECT_EQ(ReadLines(reader, 3), (std::vector<std::string>{"a", "", ""}));
}

// The limit leaves out the line end: eight digits and CR LF pass, nine digits do not.
TEST(LineReaderTest, LineAtTheLimitIsReadAndOneByteMoreComesBackEmptyAsTooLong) {
  TMemorySource source("12345678\r\n123456789\nnext\n", 3);
  TLineReader reader(source, 8);
  EXPECT_EQ(ReadLines(reader, 1), std::vector<std::string>{"12345678"});
  const TReadLine overlong = reader.ReadLine();
  EXPECT_TRUE(overlong.tooLong);
  EXPECT_EQ(overlong.text, "");
  EXPECT_EQ(ReadLines(reader, 1), std::vector<std::string>{"next"})
      << "the rest of the overlong line is skipped";
}

// The line passes the limit in one read and ends in a later one: the skip must end with it.
TEST(LineReaderTest, OverlongLineEndingInALaterReadIsSkippedToItsEndOnly) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
    TMemorySource source("1234567890123\nnext\n", chunk);
    TLineReader reader(source, 8);
    EXPECT_TRUE(reader.ReadLine().tooLong) << "chunk " << chunk;
    EXPECT_EQ(ReadLines(reader, 2), (std::vector<std::string>{"next", ""})) << "chunk " << chunk;
  }
}

// No line end ever comes, so a call that searched for one before returning would hang here.
TEST(LineReaderTest, EndlessLineIsTooLongAtEveryReadWithBoundedMemory) {
  TEndlessSource source;
  TLineReader reader(source, 4096);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(reader.ReadLine().tooLong);
}

}  // namespace
}  // namespace mctest
