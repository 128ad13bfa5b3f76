#include "common/large_buffers.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qc {

void prefer_large_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size < kLargeBufferBytes) return;
  constexpr std::uintptr_t kPage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (begin + size) & ~(kPage - 1);
  if (last <= first) return;
  // Advice only: a refusal (no such pages, an old kernel) changes nothing that was asked.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void reserve_large(std::string& text, std::size_t size) {
  const std::size_t before = text.capacity();
  text.reserve(size);
  if (text.capacity() != before) prefer_large_pages(text.data(), text.capacity());
}

}  // namespace qc
