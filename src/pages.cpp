// Page advice and faulting for the fresh result matrices.
//
// The matrices are fresh memory, not yet touched. Backing their 2 MiB-aligned
// interior with huge pages saves most of the page faults of the first write,
// and faulting pages in with madvise(MADV_POPULATE_WRITE) costs less than
// taking the faults one at a time. Faulting a page in zeroes it, and that
// costs about as much as the pass that then writes it; one thread does not
// fault faster than another, but a second one can fault while the first
// computes, and two faulting at once are slower than one. So for large
// results this thread faults in the front of each matrix while a helper
// thread starts, the helper faults in the rest from there on, and the pass
// waits before each column band until the band's pages are in
// (wait_pages): past the front only the helper faults, while the pass
// computes behind it.
// Failures (older kernels, no thread) leave the faulting to this thread, or
// to the pass's own first writes.
#include "pages.h"

#include <algorithm>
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

// From this many bytes a matrix, the helper pays for starting a thread.
constexpr std::uintptr_t helper_from = std::uintptr_t(8) << 20;

// The bytes from each matrix start that the calling thread faults in itself
// while the helper starts: an eighth, and at least two huge pages, so that
// the pass finds the helper ahead of it from its first band on.
constexpr std::uintptr_t front_divisor = 8;
constexpr std::uintptr_t front_least = 2 * huge_page;

std::uintptr_t front_bytes(std::uintptr_t bytes) {
  const std::uintptr_t share = (bytes / front_divisor) & ~(huge_page - 1);
  return share > front_least ? share : front_least;
}

// The helper: both matrices from where the calling thread stopped, one huge
// page's worth of each in turn, publishing after each step how many bytes
// from each start are in. Only whole pages are faulted in; the pass takes
// the faults of the partial pages at either end.
void* fault_from_front(void* arg) {
  result_pages& r = *static_cast<result_pages*>(arg);
  const std::uintptr_t page = system_page();
  const std::size_t bytes = std::size_t(r.count) * sizeof(double);
  const std::uintptr_t starts[2] = {reinterpret_cast<std::uintptr_t>(r.L),
                                    reinterpret_cast<std::uintptr_t>(r.E)};
  for (std::size_t done = r.ready.load(std::memory_order_relaxed); done < bytes;) {
    const std::size_t next = bytes - done < huge_page ? bytes : done + huge_page;
    for (const std::uintptr_t s : starts) {
      const std::uintptr_t lo = (s + done + page - 1) & ~(page - 1);
      const std::uintptr_t hi = (s + next) & ~(page - 1);
      (void) populate(lo, hi);
    }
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
  const bool started = pthread_create(&r.thread, nullptr, fault_from_front, &r) == 0;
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
  // Without a helper this thread faults everything in; with one, the front.
  std::uintptr_t front = bytes;
  if (can_populate && bytes >= helper_from && !backed(a, page) &&
      !backed(b, page) && several_processors()) {
    front = front_bytes(bytes);
    r.ready.store(front, std::memory_order_relaxed);
    r.helper = start_helper(r);
    if (!r.helper) front = bytes;
  }
  const std::uintptr_t a_front = (reinterpret_cast<std::uintptr_t>(L) + front) & ~(page - 1);
  const std::uintptr_t b_front = (reinterpret_cast<std::uintptr_t>(E) + front) & ~(page - 1);
  populate(a.lo, std::min(a.hi, a_front));
  populate(b.lo, std::min(b.hi, b_front));
#else
  (void) L;
  (void) E;
#endif
}

void wait_pages(const result_pages* r, std::size_t bytes) {
  if (!r || !r->helper) return;
  // The helper publishes every huge page's worth, a few hundred
  // microseconds apart at most; spin gently, and yield if it is slow.
  for (unsigned spins = 0; r->ready.load(std::memory_order_acquire) < bytes; ++spins) {
#if defined(__linux__)
    if (spins >= 4096) sched_yield();
#endif
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
  }
}

void end_pages(result_pages& r) {
#if defined(__linux__)
  if (r.helper) (void) pthread_join(r.thread, nullptr);
#else
  (void) r;
#endif
}

}  // namespace vembrale
