// Where the line reader gets its bytes from: a file descriptor in the program, anything in tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace mctest {

class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Like read(2): bytes read, 0 at the end of the data, or -1 with errno set.
  virtual ssize_t Read(char* buffer, std::size_t size) = 0;
  // Total size of the data when it is known in advance (a regular file), else 0.
  virtual std::uint64_t SizeHint() const { return 0; }
};

}  // namespace mctest
