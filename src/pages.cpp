// Page advice for the fresh result matrices.
//
// VEMBRALE_PAGES picks the advice at build time, for the benchmark, which
// builds one library per choice and times them side by side
// (bench/pages.R): populate (the default), huge_populate, huge_below, huge
// or none. The choice only changes speed, never a value.
#include "pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vembrale {

#if defined(__linux__)
namespace {

enum class page_advice {
  populate,       // fault every page in with one call
  huge_populate,  // huge pages for every matrix, then populate
  huge_below,     // populate; huge pages too under huge_until bytes
  huge,           // huge pages alone, faulted in by the first writes
  none
};

#if defined(VEMBRALE_PAGES)
constexpr page_advice advice = page_advice::VEMBRALE_PAGES;
#else
constexpr page_advice advice = page_advice::populate;
#endif

// Matrices under this size ask for huge pages under huge_below.
constexpr std::size_t huge_until = std::size_t(1) << 26;

// Matrices under 1 MiB usually come from pages malloc already holds, where
// populating only adds the call's own cost.
constexpr std::size_t populate_from = std::size_t(1) << 20;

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

// The matrices are fresh memory, not yet touched. Faulting every page in
// with one call costs less than taking the faults one at a time as the
// pass writes. Huge pages would save most of the faults where the system
// still backs its free memory, but on a virtual machine whose host takes
// freed memory back in 2 MiB blocks a huge page is exactly such a block,
// which the host must back again: there, in a plain session, calls with
// huge pages had 90th percentiles of six to eight times rdist's median at
// every n tried, against 1.1 to 1.7 with populate alone (bench/README.md).
// Failures (older kernels, other systems) are ignored; every cell is
// written afterwards either way.
void prepare_pages(double* p, std::ptrdiff_t count) {
#if defined(__linux__)
  const std::size_t bytes = std::size_t(count) * sizeof(double);
#if defined(MADV_HUGEPAGE)
  const bool huge = advice == page_advice::huge_populate ||
                    advice == page_advice::huge ||
                    (advice == page_advice::huge_below && bytes < huge_until);
  if (huge) {
    const page_span span = whole_pages(p, count, std::uintptr_t(1) << 21);
    if (span.bytes > 0) (void) madvise(span.begin, span.bytes, MADV_HUGEPAGE);
  }
#endif
#if defined(MADV_POPULATE_WRITE)
  const bool populate = advice == page_advice::huge_below ||
                        advice == page_advice::huge_populate ||
                        advice == page_advice::populate;
  if (populate && bytes >= populate_from) {
    const long page = sysconf(_SC_PAGESIZE);
    const page_span span =
        whole_pages(p, count, page > 0 ? std::uintptr_t(page) : 4096);
    if (span.bytes > 0) (void) madvise(span.begin, span.bytes, MADV_POPULATE_WRITE);
  }
#endif
  (void) bytes;
#else
  (void) p;
  (void) count;
#endif
}

}  // namespace vembrale
