// Stand-ins for operator new and new[] that number the allocations made inside Counted() and fail
// one of them, as memory running out at that very allocation would.
#pragma once

#include <cstdint>
#include <utility>

namespace mctest::testing {

class TFailingAllocation {
 public:
  // Fails the allocation numbered `failAt` (from 1) with std::bad_alloc, once; 0 fails none.
  explicit TFailingAllocation(std::uint64_t failAt);
  ~TFailingAllocation();
  TFailingAllocation(const TFailingAllocation&) = delete;
  TFailingAllocation& operator=(const TFailingAllocation&) = delete;

  // Runs `work` with its allocations counted; what the test does between calls is not.
  template <typename Work>
  void Counted(Work&& work) {
    const TCounting counting;
    std::forward<Work>(work)();
  }

  std::uint64_t Count() const noexcept;  // counted so far
  bool Failed() const noexcept;          // the allocation numbered failAt has been failed

 private:
  struct TCounting {
    TCounting() noexcept;
    ~TCounting();
    TCounting(const TCounting&) = delete;
    TCounting& operator=(const TCounting&) = delete;
  };
};

}  // namespace mctest::testing
