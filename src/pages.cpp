// Page advice for the fresh result matrices.
#include "pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vembrale {

#if defined(__linux__)
namespace {

struct page_span {
  void* begin;
  std::size_t bytes;
};

// The whole pages of `page` bytes, a power of two, inside [p, p + count).
page_span whole_pages(double* p, std::ptrdiff_t count, std::uintptr_t page) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t end = begin + std::uintptr_t(count) * sizeof(double);
  const std::uintptr_t lo = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t hi = end & ~(page - 1);
  if (hi <= lo) return {nullptr, 0};
  return {reinterpret_cast<void*>(lo), hi - lo};
}

}  // namespace
#endif

// The matrices are fresh memory, not yet touched. Backing their 2 MiB-aligned
// interior with huge pages saves most of the page faults of the first write,
// and faulting every page in with one call costs less than taking the faults
// one at a time. Both only change speed, so failures (older kernels, other
// systems) are ignored; every cell is written afterwards either way.
void prepare_pages(double* p, std::ptrdiff_t count) {
#if defined(__linux__)
#if defined(MADV_HUGEPAGE)
  const page_span huge = whole_pages(p, count, std::uintptr_t(1) << 21);
  if (huge.bytes > 0) (void) madvise(huge.begin, huge.bytes, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  // Matrices under 1 MiB usually come from pages malloc already holds, where
  // the call only adds its own cost.
  const long page = sysconf(_SC_PAGESIZE);
  const page_span pages =
      whole_pages(p, count, page > 0 ? std::uintptr_t(page) : 4096);
  if (pages.bytes >= (std::size_t(1) << 20)) {
    (void) madvise(pages.begin, pages.bytes, MADV_POPULATE_WRITE);
  }
#endif
#else
  (void) p;
  (void) count;
#endif
}

}  // namespace vembrale
