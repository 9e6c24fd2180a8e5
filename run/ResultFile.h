// The result file, "results.txt": one line per recorded answer, each ended by CR LF.
//
// Every line is written whole at once and, on a disk file, synced before WriteLine returns. A line
// that cannot be written, or whose sync fails, stays pending and is tried again, in order, by the
// next WriteLine and by Close, so no recorded line is lost, reordered or written twice. A disk file
// is written only while it holds what the program wrote, as far as its size and modification time
// tell (on an SMB share, whose client may answer both from its cache, also its bytes as the server
// holds them, and the file under its name in the server's listing of the folder): one emptied,
// rewritten, replaced or deleted by someone else is left alone, while what the program did to it
// itself (a write that failed, a cut-back, a sync) counts as its own. A disk file holds whole lines
// after every failure seen: one that stops part-way is cut off again before the failure is
// reported; only a SIGKILL or a crash during a write can leave a line cut short, the one line then
// not ended by CR LF. Writes to a FIFO or a device never wait: one that would is a failure like any
// other. The caller ignores SIGPIPE and SIGXFSZ, so a reader that has gone or a file size limit
// fails the write.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "FileHandle.h"
#include "OwnContents.h"
#include "ResultName.h"
#include "ServerContents.h"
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
  // bit, the file is left as it was, and a file made here is removed again.
  TResultFile();

  // Queues text + CR LF and writes everything pending; throws EInOutError if that fails. The text
  // is taken over, so a caller done with a huge line can hand it in without a copy. Out of memory
  // before it is queued throws std::bad_alloc and leaves it to the caller as it was; once it is
  // queued, only EInOutError is thrown. Nothing is
  // written while kName in the folder, or the folder under its path, no longer leads to the file
  // opened (an editor saved over it, it was deleted, the folder was moved), nor while a disk file
  // no longer holds just what was written (emptied, written by another program): that throws
  // kResultFileGone, and the lines wait until the name leads to such a file again. The same check
  // follows each sync, so a change made while a line was written is caught too; the line then
  // counts as not written and is cut off the file held. Where the file held has become unusable
  // (EIO, ESTALE: a network share that reconnected), the file under the name is opened again as at
  // the start, if it holds just what was written, and the writes go on there.
  void WriteLine(TTextLine&& text);

  // Writes what is pending, then closes; throws EInOutError if a line could not be written or the
  // close failed. Where a line could not be written the file stays open, so that a later Close
  // tries again; once closed, a later Close throws the close's error again. Within 5 s of a try
  // that an NFS share did not answer (a soft mount's timeout), Close tries nothing and throws
  // that try's error: the end does not wait the timeout out twice. The lock stays until
  // the object goes, so that no other copy empties the file while this one still reports on it;
  // on an SMB share, where closing a descriptor of the file drops it, the file stays open too.
  void Close();

  std::size_t PendingCount() const noexcept { return pending_.size(); }
  // The lines not yet in the file, in order, each with its CR LF.
  const std::deque<std::string>& Pending() const noexcept { return pending_; }
  // How many of the lines recorded are not in the file: the pending ones and, once the last try
  // found that the disk file no longer holds what was written, every line written before them.
  std::size_t LostCount() const noexcept { return pending_.size() + (lost_ ? linesInFile_ : 0); }

 private:
  void Prepare(int fd, bool created);
  void Flush();
  void FlushOnce();
  TFileLook CheckName(off_t size, bool sameTime, const TContentHash& contents) const;
  void LearnListing(const struct stat& st);
  void CheckListing() const;
  bool Reopen();
  [[noreturn]] void FailWrite(int code);

  TResultName name_;
  TOwnContents own_;  // of a disk file
  TFileHandle file_;
  // Holds the lock where file_ does not: a duplicate of file_ made by Close, or the descriptor a
  // reopen replaced, whose lock stood in the new one's way.
  TFileHandle lock_;
  bool durable_ = false;     // a disk file, synced after each line
  bool onSmb_ = false;       // a disk file on an SMB share: its bytes read back, its folder listed
  bool onNfs_ = false;       // a disk file on an NFS share
  TContentHash synced_;      // of the lines a sync took, on an SMB share
  ino_t listedIno_ = 0;      // the file's number in the server's listing, where it is the client's
  bool deadHandle_ = false;  // the last failure was one of a descriptor that may be dead
  bool lost_ = false;        // the last try found the name no longer leading to what was written
  int closeError_ = 0;
  int lastError_ = 0;  // of the last failed try
  using Clock = std::chrono::steady_clock;
  Clock::time_point
      unansweredAt_;  // when the last try failed unanswered by an NFS share, if it did
  std::deque<std::string> pending_;
  std::size_t written_ = 0;      // lines at the front of pending_ written to disk, not yet synced
  std::size_t partWritten_ = 0;  // bytes of pending_[written_] already written
  std::size_t linesInFile_ = 0;  // lines a sync took into the disk file
};

}  // namespace mctest
