// The question file, "base.in": opened once for reading under a shared lock, read line by line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ByteSource.h"
#include "FileHandle.h"
#include "LineReader.h"
#include "TextLine.h"

namespace mctest {

class TQuestionFile {
 public:
  static constexpr const char* kName = "base.in";

  // Opens kName in the current directory; throws EInOutError. A directory gives "File access
  // denied"; a FIFO or device is read without blocking, so it can never freeze the program.
  explicit TQuestionFile(std::size_t maxLine = TLineReader::kDefaultMaxLine);

  TReadLine ReadLine() { return reader_.ReadLine(); }

 private:
  // The opened file as the reader's byte source.
  class TFileSource final : public TByteSource {
   public:
    TFileSource();
    ssize_t Read(char* buffer, std::size_t size) override;
    std::uint64_t SizeHint() const override { return size_; }

   private:
    TFileHandle file_;
    std::uint64_t size_ = 0;
  };

  TFileSource source_;
  TLineReader reader_;
};

}  // namespace mctest
