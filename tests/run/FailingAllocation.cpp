#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// One test at a time, on one thread.
bool counting = false;
std::uint64_t counted = 0;
std::uint64_t failAt = 0;
bool failed = false;

void* Allocate(std::size_t size) {
  if (counting && ++counted == failAt) {
    failed = true;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace mctest::testing {

TFailingAllocation::TFailingAllocation(std::uint64_t failAtNumber) {
  counted = 0;
  failAt = failAtNumber;
  failed = false;
}

TFailingAllocation::~TFailingAllocation() { failAt = 0; }

std::uint64_t TFailingAllocation::Count() const noexcept { return counted; }
bool TFailingAllocation::Failed() const noexcept { return failed; }

TFailingAllocation::TCounting::TCounting() noexcept { counting = true; }
TFailingAllocation::TCounting::~TCounting() { counting = false; }

}  // namespace mctest::testing
