// Feeds arbitrary bytes to TLineReader through reads of fuzzer-chosen sizes, interrupted reads,
// failed reads and early ends, and checks every line against a small model of the line rules.
//
// Input layout, chosen so seeds can be written by hand:
//   bytes 0-1  line limit, big-endian, taken modulo 4097
//   byte 2     number N of read steps that follow
//   N pairs    (op, arg): op % 8 of 0-4 returns arg + 1 bytes, 5 fails with EINTR, 6 fails with
//              EIO, 7 ends the data (EPIPE when arg is odd, a zero read when even)
//   the rest   the data
// Once the steps are used up the rest comes in the step sizes again, in turn, or all at once.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ByteSource.h"
#include "IoError.h"
#include "LineReader.h"

namespace {

struct TStep {
  enum EKind { kData, kInterrupt, kFail, kEndPipe, kEndZero } Kind;
  std::size_t Size = 0;  // for kData
};

struct TInput {
  std::size_t MaxLine = 0;
  std::vector<TStep> Steps;
  std::string_view Data;
};

TInput Parse(const std::uint8_t* bytes, std::size_t size) {
  TInput in;
  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < size ? bytes[at++] : 0; };
  const unsigned hi = next();
  const unsigned lo = next();
  in.MaxLine = ((hi << 8) | lo) % 4097;
  const unsigned count = next();
  for (unsigned i = 0; i < count && at < size; ++i) {
    const unsigned op = next() % 8;
    const unsigned arg = next();
    TStep step{TStep::kData};
    if (op <= 4) {
      step.Size = arg + 1;
    } else if (op == 5) {
      step.Kind = TStep::kInterrupt;
    } else if (op == 6) {
      step.Kind = TStep::kFail;
    } else {
      step.Kind = (arg & 1) ? TStep::kEndPipe : TStep::kEndZero;
    }
    in.Steps.push_back(step);
  }
  in.Data = std::string_view(reinterpret_cast<const char*>(bytes) + at, size - at);
  return in;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "LineReaderFuzz: %s\n", what);
  std::abort();
}

// Plays the steps. A short request takes part of a data step and leaves the rest of it for the
// next read, so the bytes before an end do not depend on how much the reader asks for.
class TScriptedSource : public mctest::TByteSource {
 public:
  explicit TScriptedSource(const TInput& in) : in_(in) {
    for (const TStep& s : in.Steps) {
      if (s.Kind == TStep::kData) sizes_.push_back(s.Size);
    }
  }

  ssize_t Read(char* buffer, std::size_t size) override {
    if (buffer == nullptr || size == 0) Fail("the reader asked for no bytes");
    while (step_ < in_.Steps.size()) {
      const TStep& s = in_.Steps[step_];
      switch (s.Kind) {
        case TStep::kInterrupt:
          ++step_;
          errno = EINTR;
          return -1;
        case TStep::kFail:
          ++step_;
          ++failures_;
          errno = EIO;
          return -1;
        case TStep::kEndPipe:
          ++step_;
          errno = EPIPE;
          return -1;
        case TStep::kEndZero:
          ++step_;
          return 0;
        case TStep::kData:
          if (pos_ == in_.Data.size()) {
            ++step_;  // nothing left to give: only the failures and ends still count
            continue;
          }
          const std::size_t n = Give(buffer, std::min(size, s.Size - takenOfStep_));
          takenOfStep_ += n;
          if (takenOfStep_ == s.Size || pos_ == in_.Data.size()) {
            ++step_;
            takenOfStep_ = 0;
          }
          return static_cast<ssize_t>(n);
      }
    }
    if (pos_ == in_.Data.size()) return 0;
    const std::size_t chunk = sizes_.empty() ? in_.Data.size() : sizes_[cycle_++ % sizes_.size()];
    return static_cast<ssize_t>(Give(buffer, std::min(size, chunk)));
  }

  std::uint64_t SizeHint() const override { return in_.Data.size(); }

  unsigned Failures() const { return failures_; }
  std::size_t Delivered() const { return pos_; }

 private:
  std::size_t Give(char* buffer, std::size_t want) {
    const std::size_t n = std::min(want, in_.Data.size() - pos_);
    std::memcpy(buffer, in_.Data.data() + pos_, n);
    pos_ += n;
    return n;
  }

  const TInput& in_;
  std::vector<std::size_t> sizes_;
  std::size_t step_ = 0;
  std::size_t takenOfStep_ = 0;
  std::size_t pos_ = 0;
  std::size_t cycle_ = 0;
  unsigned failures_ = 0;
};

// The data the reader may see: everything up to the first step that ends it.
std::string_view StreamOf(const TInput& in) {
  std::size_t end = 0;
  for (const TStep& s : in.Steps) {
    if (s.Kind == TStep::kEndPipe || s.Kind == TStep::kEndZero) return in.Data.substr(0, end);
    if (s.Kind == TStep::kData) end = std::min(in.Data.size(), end + s.Size);
  }
  return in.Data;
}

struct TModelLine {
  std::string Text;
  std::size_t RawSize = 0;  // bytes from the line's start to its end, CRs included
  std::size_t End = 0;      // stream offset of the byte that ends it (LF, 26) or of the data's end
};

// The line rules, written as plainly as possible: byte 26 cuts the data, LF splits it, CRs vanish.
std::vector<TModelLine> ModelLines(std::string_view stream) {
  stream = stream.substr(0, stream.find('\x1a'));
  std::vector<TModelLine> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = stream.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? stream.size() : lf;
    TModelLine line;
    line.RawSize = end - start;
    line.End = end;
    for (char c : stream.substr(start, end - start)) {
      if (c != '\r') line.Text += c;
    }
    lines.push_back(std::move(line));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::string Escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Follows the reader through the model lines. A line over the limit throws once and is then
// skipped; while its rest is still being read the reader may throw again for each further run of
// more than the limit, so an endless line cannot hold up the caller, but never once the end of
// that line has been read.
class TModel {
 public:
  TModel(std::vector<TModelLine> lines, std::size_t maxLine)
      : lines_(std::move(lines)), maxLine_(maxLine) {}

  std::size_t LineCount() const { return lines_.size(); }

  void OnValue(const std::string& got) {
    if (TooLong(line_) || got != TextOf(line_)) {
      std::fprintf(stderr, "line %zu: got \"%s\", want %s\"%s\" (limit %zu)\n", line_,
                   Escaped(got).c_str(), TooLong(line_) ? "\"line too long\" for " : "",
                   Escaped(TextOf(line_)).c_str(), maxLine_);
      Fail("a line differs from the model");
    }
    ++line_;
    skipping_ = false;
  }

  // `delivered`: how many bytes the source has handed out so far.
  void OnTooLong(std::size_t delivered) {
    if (skipping_ && delivered <= lines_[line_ - 1].End) {
      if (++repeats_ > lines_[line_ - 1].RawSize / (maxLine_ + 1)) {
        std::fprintf(stderr, "line %zu: %zu repeats of \"line too long\" for %zu bytes\n",
                     line_ - 1, repeats_, lines_[line_ - 1].RawSize);
        Fail("too many line-too-long errors for one line");
      }
      return;
    }
    if (!TooLong(line_)) {
      std::fprintf(stderr, "line %zu: \"line too long\" for \"%s\" (limit %zu)\n", line_,
                   Escaped(TextOf(line_)).c_str(), maxLine_);
      Fail("an unexpected line-too-long error");
    }
    ++line_;
    skipping_ = true;
    repeats_ = 0;
  }

 private:
  std::string TextOf(std::size_t i) const { return i < lines_.size() ? lines_[i].Text : ""; }
  bool TooLong(std::size_t i) const {
    return i < lines_.size() && lines_[i].Text.size() > maxLine_;
  }

  std::vector<TModelLine> lines_;
  std::size_t maxLine_;
  std::size_t line_ = 0;     // the model line the next value must be
  bool skipping_ = false;    // the line in front of line_ was over the limit
  std::size_t repeats_ = 0;  // further errors seen for that line
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const TInput in = Parse(bytes, size);
  TModel model(ModelLines(StreamOf(in)), in.MaxLine);
  TScriptedSource source(in);
  mctest::TLineReader reader(source, in.MaxLine);

  // Every line of the data, then a few past its end, which must all be empty.
  const std::size_t wanted = std::max<std::size_t>(40, model.LineCount() + 3);
  const std::string eioMessage = mctest::IoMessage(mctest::kForeignErrnoBase + EIO);
  unsigned failuresSeen = 0;
  std::size_t calls = 0;
  for (std::size_t values = 0; values < wanted;) {
    if (++calls > 1'000'000) Fail("the reader makes no progress");
    try {
      const mctest::TReadLine line = reader.ReadLine();
      if (line.tooLong) {
        if (!line.text.empty()) Fail("a long line came back with text");
        model.OnTooLong(source.Delivered());
      } else {
        model.OnValue(line.text);
        ++values;
      }
    } catch (const mctest::EInOutError& e) {
      if (e.ErrorCode() == mctest::kForeignErrnoBase + EIO) {
        if (e.what() != eioMessage) Fail("wrong message for a failed read");
        ++failuresSeen;
      } else {
        Fail("an I/O error of an unexpected code");
      }
    }
    // A failed read is reported by the call that met it, and only once.
    if (failuresSeen != source.Failures()) Fail("a failed read was not reported at once");
  }
  return 0;
}
