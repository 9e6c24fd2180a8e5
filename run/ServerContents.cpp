#include "ServerContents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "FileHandle.h"

namespace mctest {
namespace {

// O_DIRECT wants the buffer, the length and the offset aligned; a page is enough everywhere.
constexpr std::size_t kAlignment = 4096;
constexpr std::size_t kChunk = 16 * kAlignment;

struct TFree {
  void operator()(void* p) const noexcept { std::free(p); }
};

}  // namespace

void TContentHash::Add(std::string_view bytes) noexcept {
  for (const char c : bytes) {
    hash_ ^= static_cast<unsigned char>(c);
    hash_ *= 0x100000001b3u;
  }
  size_ += bytes.size();
}

bool ServerHolds(int dir, const char* name, const TFileLook& file, const TContentHash& expected) {
  const TFileHandle direct(::openat(dir, name, O_RDONLY | O_DIRECT | O_NONBLOCK | O_CLOEXEC));
  TFileLook opened;
  if (!direct.IsOpen() || !LookAt(direct.Get(), "", opened) || !opened.SameFileAs(file)) {
    return true;
  }
  const std::unique_ptr<char, TFree> buffer(
      static_cast<char*>(std::aligned_alloc(kAlignment, kChunk)));
  if (!buffer) return true;
  TContentHash held;
  for (;;) {
    const ssize_t n = ::read(direct.Get(), buffer.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (n == 0) return held == expected;
    held.Add({buffer.get(), static_cast<std::size_t>(n)});
  }
}

}  // namespace mctest
