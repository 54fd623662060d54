#pragma once
// Memory for large buffers that are written once, such as ten minutes of samples or their JSON
// text. A fresh page costs a fault on first write, and on virtual machines a fault per 4 KiB is
// dear: large blocks are mapped on 2 MiB boundaries and marked for transparent huge pages, so
// that where the kernel offers them one fault fills 2 MiB. Growing a `Samples` leaves the new
// values unset (they are written next), so the pages are first touched by whoever fills them,
// on as many threads as fill them.
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace vz {

// Blocks at least this large are mapped on their own; smaller ones come from the heap.
inline constexpr std::size_t kBulkMappingThreshold = std::size_t{1} << 20;

// Never nullptr: throws std::bad_alloc when no memory can be had, like operator new.
void* bulk_allocate(std::size_t bytes);
// `bytes` as given to bulk_allocate.
void bulk_free(void* p, std::size_t bytes) noexcept;

// Marks the 2 MiB pages that lie wholly inside [p, p + bytes) for transparent huge pages, for
// memory that someone else allocated (a std::string's buffer) and nobody has written yet.
// Does nothing where the kernel does not offer them.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

template <class T>
class BulkAllocator {
 public:
  using value_type = T;

  BulkAllocator() = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(bulk_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { bulk_free(p, n * sizeof(T)); }

  // Growing leaves values of trivial types unset; everything else is built as usual.
  template <class U>
  void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }

  template <class U>
  bool operator==(const BulkAllocator<U>&) const noexcept {
    return true;
  }
};

// 32-bit float samples in bulk memory. `Samples s(n)` and `s.resize(n)` leave the new values
// unset: write them before reading.
using Samples = std::vector<float, BulkAllocator<float>>;

Samples to_samples(const std::vector<float>& values);

// Same length and the same values (as floats compare).
bool operator==(const Samples& a, const std::vector<float>& b);

}  // namespace vz
