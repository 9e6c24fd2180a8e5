// Whether the result file's name still leads to the file the program opened: the name in the
// folder the program started in, and that folder under the path a person would use to find it.
// An editor that saves over the file, a deletion, a folder moved (and perhaps another made in its
// place) all part the name from the file; answers written on would reach nobody.
#pragma once

#include <sys/stat.h>

#include <string>

#include "FileHandle.h"
#include "FileLook.h"

namespace mctest {

class TResultName {
 public:
  // Holds the current directory, and the path that leads to it now (none where no path does for
  // this user). Throws EInOutError.
  explicit TResultName(const char* name);

  // The folder held, which the name is looked up in.
  int Dir() const noexcept { return dir_.Get(); }

  // From now on the name should lead to the file `st`. `cachedNames`: on FUSE (sshfs), whose
  // looks at a name may come from a cache of its own.
  void Follow(const struct stat& st, bool cachedNames) noexcept;
  // Whether `st` is the file the name should lead to.
  bool Follows(const struct stat& st) const noexcept {
    return st.st_dev == file_.dev && st.st_ino == file_.ino;
  }

  // What the name leads to now; throws EInOutError: kResultFileGone where the name or the
  // folder's path leads elsewhere or nowhere, the look's own failure otherwise.
  TFileLook Check() const;

  // What the name leads to now, whatever it is; false with errno set where it cannot be looked at.
  bool Look(TFileLook& named) const;

 private:
  void Refresh() const;

  const char* name_;
  TFileHandle dir_;
  std::string folderPath_;  // empty if it had none
  TFileLook file_;          // which file the name should lead to (dev and ino only)
  bool cachedNames_ = false;
};

}  // namespace mctest
