// The disk file as the program left it: where the last line a sync took ends, what the file looked
// like then, and whether a failed write still has to be cut off it. Everything the program does to
// its own file (a write that fails, a cut-back, a sync) is taken in here, so that the file counts
// as changed only when another program changed it.
#pragma once

#include <sys/types.h>

#include "FileLook.h"

namespace mctest {

class TOwnContents {
 public:
  // Where the lines a sync took end.
  off_t End() const noexcept { return end_; }

  // Whether `named` is the file as the program left it, with `size` bytes (more lines may have
  // gone in since the last look) and, with `sameTime`, no change since. While a cut-back is owed
  // the file may be longer by the program's own bytes, so it holds whatever it looks like.
  bool Holds(const TFileLook& named, off_t size, bool sameTime) const noexcept;

  // Whether `named` is just as the program last left it, End() bytes long and unchanged since,
  // with no cut-back owed.
  bool IsAsLeft(const TFileLook& named) const noexcept {
    return !cutBackOwed_ && named.size == end_ && named.SameTimeAs(left_);
  }

  // Lines a sync took, up to `end`; `named` is the file after them.
  void Synced(off_t end, const TFileLook& named) noexcept;

  // After a change the program made to the file `fd`. Throws EInOutError.
  void Remember(int fd);

  // A write to `fd` that failed and took nothing: ext4, btrfs and xfs still move the file's
  // modification time, which is then the program's own doing as long as the file is as long as
  // the program left it. Where `fd` cannot be looked at, the old look stays, to be checked.
  void RememberFailedWrite(int fd) noexcept;

  // Cuts what a failed write left in `fd` off again, back to End(), and syncs that; where that
  // fails the cut-back stays owed, to be made before the next write. Throws EInOutError.
  void CutBack(int fd);
  void OweCutBack() noexcept { cutBackOwed_ = true; }
  bool CutBackOwed() const noexcept { return cutBackOwed_; }

  // The file is now one found just as long as End() and unchanged: nothing is owed.
  void Reopened() noexcept { cutBackOwed_ = false; }

 private:
  TFileLook left_;
  off_t end_ = 0;
  bool cutBackOwed_ = false;
};

}  // namespace mctest
