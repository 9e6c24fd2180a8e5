#include "LineReader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "IoError.h"

namespace mctest {

TLineReader::TLineReader(TByteSource& source, std::size_t maxLine)
    : source_(source),
      maxLine_(maxLine),
      block_(std::make_unique_for_overwrite<char[]>(kBlockSize)) {}

TReadLine TLineReader::ReadLine() {
  while (!ended_) {
    if (pos_ == end_ && !Fill()) {
      ended_ = true;
      break;
    }
    const char* begin = block_.get() + pos_;
    const std::size_t avail = end_ - pos_;
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', avail));
    std::size_t size = lf ? static_cast<std::size_t>(lf - begin) : avail;
    const auto* eof = static_cast<const char*>(std::memchr(begin, 26, size));
    if (eof) size = static_cast<std::size_t>(eof - begin);
    const bool lineEnds = lf || eof;
    // The bytes count as read once they are taken: a failed allocation leaves them for the next
    // call, so the line comes out whole once there is memory again. A line over the limit is
    // dropped with them.
    const bool fits = Take(begin, size, lineEnds);
    pos_ = lineEnds ? pos_ + size + 1 : end_;
    ended_ = eof != nullptr;
    if (!fits) return {.text = {}, .tooLong = true};
    if (!lineEnds) continue;
    if (!skipping_) return {.text = std::exchange(partial_, {})};
    skipping_ = false;  // the overlong line is behind us: the next one is the answer
  }
  skipping_ = false;
  return {.text = std::exchange(partial_, {})};
}

bool TLineReader::Fill() {
  consumed_ += end_;
  pos_ = end_ = 0;
  for (;;) {
    const ssize_t got = source_.Read(block_.get(), kBlockSize);
    if (got > 0) {
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0 || errno == EPIPE) return false;  // a broken pipe is the end of the data
    if (errno != EINTR) throw EInOutError::FromErrno(errno);
  }
}

bool TLineReader::Take(const char* data, std::size_t size, bool lineEnds) {
  if (skipping_) {
    skipped_ += size;
    if (skipped_ > maxLine_ && !lineEnds) {
      skipped_ = 0;
      return false;
    }
    return true;
  }
  // CRs are dropped, so they do not count; they are only counted when the limit is near.
  if (partial_.size() + size > maxLine_ &&
      partial_.size() + size - static_cast<std::size_t>(std::count(data, data + size, '\r')) >
          maxLine_) {
    TTextLine().swap(partial_);  // give the memory back now, not at the next line
    skipping_ = !lineEnds;
    skipped_ = 0;
    return false;
  }
  Append(data, size);
  return true;
}

// Room for all `size` bytes is made first, so no append below can fail half-way.
void TLineReader::Append(const char* data, std::size_t size) {
  ReserveForLongLine(data, size);
  if (partial_.size() + size > partial_.capacity()) partial_.reserve(partial_.size() + size);
  while (size > 0) {
    const auto* cr = static_cast<const char*>(std::memchr(data, '\r', size));
    const std::size_t run = cr ? static_cast<std::size_t>(cr - data) : size;
    partial_.append(data, run);
    if (!cr) break;
    data += run + 1;
    size -= run + 1;
  }
}

namespace {

// Huge pages make filling a long line several times cheaper: far fewer page faults. Only a hint.
void PreferHugePages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

// A line that outgrows one block is reserved up to the end of a file of known size: the pages a
// reservation does not touch cost no memory, and the line is never copied to grow. Two bytes more
// hold the CR LF that an answer gets in the result file, so recording it never copies it either.
void TLineReader::ReserveForLongLine(const char* data, std::size_t size) {
  constexpr std::size_t kLineEnd = 2;
  const std::size_t needed = partial_.size() + size;
  if (needed <= partial_.capacity() || needed <= kBlockSize) return;
  const std::uint64_t offset = consumed_ + static_cast<std::uint64_t>(data - block_.get());
  const std::uint64_t total = source_.SizeHint();
  const std::uint64_t most = total > offset ? partial_.size() + (total - offset) + kLineEnd : 0;
  partial_.reserve(
      most > needed ? static_cast<std::size_t>(std::min<std::uint64_t>(most, maxLine_ + kLineEnd))
                    : std::max(needed, partial_.capacity() * 2));
  PreferHugePages(partial_.data(), partial_.capacity());
}

}  // namespace mctest
