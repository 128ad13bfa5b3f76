/*
 * Gives a growing string its room and hints each newly made block for large pages. The hint skips
 * small blocks, then asks once per process whether the balloon rules it out, and finally advises
 * only the aligned middle of the block.
 */
#include "common/large_buffers.h"

#include <cstdint>
#include <fstream>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qc {

bool balloon_reports_free_pages(const std::filesystem::path& sys) {
  constexpr std::size_t kReporting = 5;  // VIRTIO_BALLOON_F_REPORTING
  std::error_code ec;
  // A system without the driver has no such directory; the error code turns that into "not
  // reporting" instead of an exception.
  const std::filesystem::directory_iterator devices(sys / "bus/virtio/drivers/virtio_balloon", ec);
  if (ec) return false;
  for (const auto& device : devices) {
    // One character per feature bit, bit 0 first.
    std::ifstream in(device.path() / "features");
    std::string bits;
    if (in >> bits && bits.size() > kReporting && bits[kReporting] == '1') return true;
  }
  return false;
}

void prefer_large_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size < kLargeBufferBytes) return;
  static const bool host_takes_free_blocks = balloon_reports_free_pages("/sys");
  if (host_takes_free_blocks) return;
  constexpr std::uintptr_t kPage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down: 5 MiB starting at 3 MiB gives 4 to 8 MiB, two whole
  // pages.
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
  // An unchanged capacity means the old block was kept, so there is no fresh room to hint.
  if (text.capacity() != before) prefer_large_pages(text.data(), text.capacity());
}

}  // namespace qc
