// The result file, "results.txt": one line per recorded answer, each ended by CR LF.
//
// Every line is written whole at once and, on a disk file, synced before WriteLine returns. A line
// that cannot be written, or whose sync fails, stays pending and is tried again, in order, by the
// next WriteLine and by Close, so no recorded line is lost, reordered or written twice. A disk file
// holds whole lines after every failure seen: one that stops part-way is cut off again before the
// failure is reported; only a SIGKILL or a crash during a write can leave a line cut short, the
// one line then not ended by CR LF. Writes to a FIFO or a device never wait: one that would is a
// failure like any other. The caller ignores SIGPIPE and SIGXFSZ, so a reader that has gone or a
// file size limit fails the write.
#pragma once

#include <sys/types.h>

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
  // disk file, a FIFO or a character device that has a write bit, and only then empties it. A
  // symbolic link is followed only when it belongs to the user or to the folder's owner; in a
  // folder others may write, a file or FIFO is used only when it does too and has a single link.
  // Throws EInOutError; on a foreign entry, a lock conflict, a wrong kind or a file without a write
  // bit, the file is left as it was.
  TResultFile();

  // Queues text + CR LF and writes everything pending; throws EInOutError if that fails. The text
  // is taken over, so a caller done with a huge line can hand it in without a copy. Nothing is
  // written while kName in the folder, or the folder under its path, no longer leads to the file
  // opened (an editor saved over it, it was deleted, the folder was moved): that throws
  // kResultFileGone, and the lines wait until the name leads there again.
  void WriteLine(TTextLine text);

  // Writes what is pending, then closes; throws EInOutError if a line could not be written or the
  // close failed. The file is closed either way; its lock stays until the object goes, so that no
  // other copy empties the file while this one still reports on it.
  void Close();

  std::size_t PendingCount() const noexcept { return pending_.size(); }

 private:
  void Flush();
  void CheckName() const;
  [[noreturn]] void FailWrite(int code);
  void CutBack();

  TFileHandle dir_;         // the folder kName was opened in, for the name's check
  std::string folderPath_;  // its path then, empty if it had none
  dev_t fileDev_ = 0;
  ino_t fileIno_ = 0;
  TFileHandle file_;
  TFileHandle lock_;      // a duplicate of file_ made by Close, holding the lock
  bool durable_ = false;  // a disk file, synced after each line
  bool torn_ = false;     // the file may end past syncedEnd_: a failed cut-back to try again
  off_t syncedEnd_ = 0;   // where the last line a sync took ends in a disk file
  std::deque<std::string> pending_;
  std::size_t written_ = 0;      // lines at the front of pending_ written to disk, not yet synced
  std::size_t partWritten_ = 0;  // bytes of pending_[written_] already written
};

}  // namespace mctest
