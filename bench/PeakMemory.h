// Peak resident memory and huge pages, measured in a child process so that nothing the parent did
// counts.
#pragma once

#include <cstddef>
#include <functional>

namespace mctest::bench {

// What a process holds: its peak resident set so far (VmHWM) and the part of its memory that the
// kernel gave it as transparent huge pages now (AnonHugePages), in bytes.
struct TMemoryUse {
  std::size_t peak = 0;
  std::size_t huge = 0;
};

TMemoryUse MemoryUse();

// What `after` holds beyond `before`; no figure goes below zero.
TMemoryUse operator-(const TMemoryUse& after, const TMemoryUse& before);

// Runs `body` in a forked child and returns what it returned; throws if the child fails.
TMemoryUse MemoryOfChild(const std::function<TMemoryUse()>& body);

}  // namespace mctest::bench
