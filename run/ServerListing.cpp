#include "ServerListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace mctest {
namespace {

struct TCloseDir {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

}  // namespace

bool ListsName(int dir, const char* name, ino_t& ino) {
  ino = 0;
  const int readable = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return true;
  const std::unique_ptr<DIR, TCloseDir> listing(::fdopendir(readable));
  if (!listing) {
    ::close(readable);
    return true;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) return errno != 0;
    if (std::strcmp(entry->d_name, name) == 0) {
      ino = entry->d_ino;
      return true;
    }
  }
}

}  // namespace mctest
