/*
 * Requests below 1 MiB go to operator new, while larger ones are mapped, trimmed to start on a 2
 * MiB boundary and advised for huge pages. bulk_free chooses between the two paths by the byte
 * count alone, so it must be given the same count that was allocated; it then unmaps the same
 * rounded size.
 */
#include "vz/foundation/bulk_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace vz {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::size_t mapped_size(std::size_t bytes) {
  // Rounds up to a whole number of 2 MiB pages: 3 MiB becomes 4 MiB.
  return (bytes + kHugePage - 1) & ~static_cast<std::size_t>(kHugePage - 1);
}

}  // namespace

void* bulk_allocate(std::size_t bytes) {
  if (bytes < kBulkMappingThreshold) return ::operator new(bytes == 0 ? 1 : bytes);
  const std::size_t size = mapped_size(bytes);
  // Catches wraparound, either in the rounding or when the extra huge page is added.
  if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
  // One huge page more than needed, then the ends are given back so the block starts on a
  // 2 MiB boundary and every one of its pages can be a huge page.
  void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  // With a 4 MiB block the mapping is 6 MiB; if it starts 1 MiB past a boundary, aligned is 1 MiB
  // on, the 1 MiB head is unmapped, and the tail is 6 − 1 − 4 = 1 MiB.
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = start + size + kHugePage - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
  (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void bulk_free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kBulkMappingThreshold) {
    ::operator delete(p);
    return;
  }
  // Unmaps the rounded size, which is exactly what was left after trimming.
  munmap(p, mapped_size(bytes));
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  // The start rounds up and the end rounds down, so partial huge pages at either end are not
  // advised.
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

Samples to_samples(const std::vector<float>& values) { return Samples(values.begin(), values.end()); }

bool operator==(const Samples& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace vz
