// The result file, "results.txt": one line per recorded answer, each ended by CR LF.
//
// Every line is written whole at once and, on a disk file, synced before WriteLine returns. A line
// that cannot be written stays pending and is tried again, in order, by the next WriteLine and by
// Close, so no recorded line is lost, reordered or written twice. The caller ignores SIGPIPE.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "FileHandle.h"
#include "TextLine.h"

namespace mctest {

class TResultFile {
 public:
  static constexpr const char* kName = "results.txt";

  // Opens or creates kName in the current directory under an exclusive lock, checks that it is a
  // disk file, a FIFO or a character device, and only then empties it. Throws EInOutError; on a
  // lock conflict or a wrong kind the file is left as it was.
  TResultFile();

  // Queues text + CR LF and writes everything pending; throws EInOutError if that fails.
  void WriteLine(const TTextLine& text);

  // Writes what is pending, then closes; throws EInOutError if a line could not be written or the
  // close failed. The file is closed either way; its lock stays until the object goes, so that no
  // other copy empties the file while this one still reports on it.
  void Close();

  std::size_t PendingCount() const noexcept { return pending_.size(); }

 private:
  void Flush();

  TFileHandle file_;
  TFileHandle lock_;      // a duplicate of file_ made by Close, holding the lock
  bool durable_ = false;  // a disk file, synced after each line
  bool unsynced_ = false;
  std::deque<std::string> pending_;
  std::size_t frontWritten_ = 0;  // bytes of pending_.front() already written
};

}  // namespace mctest
