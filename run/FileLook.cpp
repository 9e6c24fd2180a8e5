#include "FileLook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace mctest {

bool LookAt(int dir, const char* name, TFileLook& look) {
  struct statx st {};
  const int flags = AT_STATX_FORCE_SYNC | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name, flags, STATX_INO | STATX_SIZE | STATX_MTIME, &st) != 0) return false;
  look = {::makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino),
          static_cast<off_t>(st.stx_size), st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
  return true;
}

}  // namespace mctest
