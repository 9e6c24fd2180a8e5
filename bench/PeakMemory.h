// Peak resident memory, measured in a child process so that nothing the parent did counts.
#pragma once

#include <cstddef>
#include <functional>

namespace mctest::bench {

// The calling process's peak resident set so far (VmHWM), in bytes.
std::size_t PeakResidentBytes();

// Runs `body` in a forked child and returns what it returned; throws if the child fails.
std::size_t PeakOfChild(const std::function<std::size_t()>& body);

}  // namespace mctest::bench
