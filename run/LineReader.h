// Splits a byte stream into text lines. A line ends at LF; every CR is dropped (so CR LF and
// CR CR LF end a line too); byte 26 ends the data; past the end every line is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ByteSource.h"
#include "TextLine.h"

namespace mctest {

// A line as the reader hands it out. A line over the reader's limit comes back empty, with
// `tooLong` set: it is a failure of the data, not of the reading, and the caller goes on.
struct TReadLine {
  TTextLine text;
  bool tooLong = false;
};

class TLineReader {
 public:
  // Lines longer than this come back as too long: it keeps an endless line (a device, a
  // symlink to /dev/zero) from eating the machine's memory.
  static constexpr std::size_t kDefaultMaxLine = std::size_t{512} << 20;
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  explicit TLineReader(TByteSource& source, std::size_t maxLine = kDefaultMaxLine);

  // The next line. A failed read throws EInOutError and keeps what was read so far, so the next
  // call goes on with the same line; a line over the limit comes back as tooLong and its rest is
  // skipped. While skipping, each further maxLine bytes without a line end come back as tooLong
  // again, so an endless line never holds up the caller. A failed allocation (std::bad_alloc)
  // loses nothing: the next call goes on with the same line.
  TReadLine ReadLine();

 private:
  bool Fill();  // false at the end of the data; throws on a failed read
  bool Take(const char* data, std::size_t size, bool lineEnds);  // false: the line is too long
  void Append(const char* data, std::size_t size);
  void ReserveForLongLine(const char* data, std::size_t size);

  TByteSource& source_;
  const std::size_t maxLine_;
  std::unique_ptr<char[]> block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;  // bytes of the stream before block_
  TTextLine partial_;           // the line being read, kept across a failed read
  bool skipping_ = false;       // dropping the rest of an overlong line
  std::size_t skipped_ = 0;     // bytes dropped since the last report
  bool ended_ = false;
};

}  // namespace mctest
