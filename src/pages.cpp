// Page advice and faulting for the fresh result matrices.
//
// The matrices are fresh memory, not yet touched. Backing their 2 MiB-aligned
// interior with huge pages saves most of the page faults of the first write,
// and faulting pages in with madvise(MADV_POPULATE_WRITE) costs less than
// taking the faults one at a time. Faulting a page in zeroes it, and that
// costs about as much as the pass that then writes it; one thread does not
// fault faster than another, but a second one can fault while the first
// computes. So for large results a helper thread faults the pages in from
// the back, where the pass arrives last, while the pass begins at the front.
// Faulting never changes what a page holds once written, so the two need no
// coordination: whichever touches a page first faults it in, and every cell
// is written by the pass either way. Failures (older kernels, no thread) are
// ignored, or leave the faulting to this thread.
#include "pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vembrale {

#if defined(__linux__)
namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t(1) << 21;

struct page_span {
  std::uintptr_t lo, hi;  // [lo, hi), both multiples of the page size
};

// The whole pages of `page` bytes, a power of two, inside [p, p + count).
page_span whole_pages(double* p, std::ptrdiff_t count, std::uintptr_t page) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t end = begin + std::uintptr_t(count) * sizeof(double);
  const std::uintptr_t lo = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t hi = end & ~(page - 1);
  return hi > lo ? page_span{lo, hi} : page_span{0, 0};
}

std::uintptr_t system_page() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? std::uintptr_t(page) : 4096;
}

#if defined(MADV_POPULATE_WRITE)
constexpr bool can_populate = true;
#else
constexpr bool can_populate = false;
#endif

// False where the kernel does not know the advice (before Linux 5.14).
bool populate(std::uintptr_t lo, std::uintptr_t hi) {
#if defined(MADV_POPULATE_WRITE)
  if (hi <= lo) return true;
  return madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE) == 0;
#else
  (void) lo;
  (void) hi;
  return false;
#endif
}

// The share of each matrix's pages, from the front, that the calling thread
// faults in before the pass starts; the pass's first column bands write
// there at once. The helper takes the rest, from the back.
constexpr double front_share = 0.25;

// From this many bytes a matrix, the helper pays for starting a thread.
constexpr std::uintptr_t helper_from = std::uintptr_t(8) << 20;

// Where the pages of one matrix are split: this thread faults [lo, split)
// in, the helper [split, hi), from hi down.
std::uintptr_t split_at(page_span s, double share) {
  const std::uintptr_t at = s.lo + std::uintptr_t(double(s.hi - s.lo) * share);
  const std::uintptr_t up = (at + huge_page - 1) & ~(huge_page - 1);
  return up < s.hi ? (up > s.lo ? up : s.lo) : s.hi;
}

// Faults in [lo, hi) down to the huge page boundary below hi, or to lo,
// and returns where it stopped: lo where the kernel refuses.
std::uintptr_t populate_last_page(std::uintptr_t lo, std::uintptr_t hi) {
  if (hi <= lo) return hi;
  const std::uintptr_t below = (hi - 1) & ~(huge_page - 1);
  const std::uintptr_t from = below > lo ? below : lo;
  return populate(from, hi) ? from : lo;
}

// The helper: the pages past each matrix's front share, one huge page of
// each matrix in turn from the back, so that the two stay level.
void* fault_from_back(void* arg) {
  result_pages& r = *static_cast<result_pages*>(arg);
  const std::uintptr_t page = system_page();
  const std::size_t bytes = std::size_t(r.count) * sizeof(double);
  const std::uintptr_t l0 = reinterpret_cast<std::uintptr_t>(r.L), e0 = reinterpret_cast<std::uintptr_t>(r.E);
  std::size_t done = 0;
  while (done < bytes) {
    std::size_t next = done + huge_page;
    if (next > bytes) next = bytes;
    // 4K pages within [l0 + done, l0 + next)
    std::uintptr_t lo = (l0 + done + page - 1) & ~(page - 1), hi = (l0 + next) & ~(page - 1);
    if (next == bytes) hi = (l0 + next + page - 1) & ~(page - 1) ; // past the end: last partial page belongs to the matrix's malloc chunk
    if (hi > lo) populate(lo, hi);
    lo = (e0 + done + page - 1) & ~(page - 1); hi = (e0 + next) & ~(page - 1);
    if (next == bytes) hi = (e0 + next + page - 1) & ~(page - 1);
    if (hi > lo) populate(lo, hi);
    done = next;
    r.ready.store(done, std::memory_order_release);
  }
  return nullptr;
}

void advise_huge(double* p, std::ptrdiff_t count) {
#if defined(MADV_HUGEPAGE)
  const page_span s = whole_pages(p, count, huge_page);
  if (s.hi > s.lo) {
    (void) madvise(reinterpret_cast<void*>(s.lo), s.hi - s.lo, MADV_HUGEPAGE);
  }
#else
  (void) p;
  (void) count;
#endif
}

// Whether the last page of [lo, hi) is already backed: then the matrix most
// likely lies in memory malloc reused, all of it faulted in already, and a
// helper would find nothing to do.
bool backed(page_span s, std::uintptr_t page) {
  if (s.hi <= s.lo) return true;
  unsigned char in = 0;
  if (mincore(reinterpret_cast<void*>(s.hi - page), page, &in) != 0) return true;
  return (in & 1) != 0;
}

// Whether this process may run on more than one processor: on one, the
// helper would only take turns with the pass. A system with more processors
// than the set holds refuses the call, and has several.
bool several_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return true;
  return CPU_COUNT(&set) > 1;
}

// Starts the helper with every signal blocked, so that none of R's handlers
// ever runs on it.
bool start_helper(result_pages& r) {
  sigset_t all, old;
  sigfillset(&all);
  if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0) return false;
  const bool started = pthread_create(&r.thread, nullptr, fault_from_back, &r) == 0;
  (void) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

}  // namespace
#endif

void begin_pages(result_pages& r, double* L, double* E, std::ptrdiff_t count) {
  r.L = L;
  r.E = E;
  r.count = count;
  r.helper = false;
  r.ready.store(0, std::memory_order_relaxed);
#if defined(__linux__)
  advise_huge(L, count);
  advise_huge(E, count);
  const std::uintptr_t bytes = std::uintptr_t(count) * sizeof(double);
  // Matrices under 1 MiB usually come from pages malloc already holds, where
  // faulting in only adds its own cost.
  if (bytes < (std::uintptr_t(1) << 20)) return;
  const std::uintptr_t page = system_page();
  const page_span a = whole_pages(L, count, page), b = whole_pages(E, count, page);
  if (can_populate && bytes >= helper_from && !backed(a, page) && !backed(b, page) &&
      several_processors()) {
    r.helper = start_helper(r);
  }
  if (!r.helper) {
    populate(a.lo, a.hi);
    populate(b.lo, b.hi);
  }
#else
  (void) L;
  (void) E;
#endif
}

void wait_pages(const result_pages* r, std::size_t bytes) {
  if (!r || !r->helper) return;
  while (r->ready.load(std::memory_order_acquire) < bytes) __builtin_ia32_pause();
}

void end_pages(result_pages& r) {
#if defined(__linux__)
  if (r.helper) (void) pthread_join(r.thread, nullptr);
#else
  (void) r;
#endif
}

}  // namespace vembrale
