// What the program synced into a file on an SMB share, and a check of it against the bytes the
// server holds. While the SMB client holds a lease it answers looks and reads from its own cache,
// and Samba shows the time of its own client's last write, so a file emptied or written over on
// the server keeps its size and time for the program; only its bytes, read past the cache, tell.
#pragma once

#include <cstdint>
#include <string_view>

#include "FileLook.h"

namespace mctest {

// A length and a 64-bit FNV-1a hash of bytes, taken in as they come.
class TContentHash {
 public:
  void Add(std::string_view bytes) noexcept;
  bool operator==(const TContentHash&) const = default;

 private:
  std::uint64_t size_ = 0;
  std::uint64_t hash_ = 0xcbf29ce484222325u;
};

// Whether `name` in `dir`, the file `file`, holds on the server just the bytes `expected` stands
// for, read through a descriptor of its own with O_DIRECT, which bypasses the client's cache.
// True where it cannot be read so (no read right, no direct reads, a read refused): a failure
// to read is no sign of a change, and the name's own checks still hold.
bool ServerHolds(int dir, const char* name, const TFileLook& file, const TContentHash& expected);

}  // namespace mctest
