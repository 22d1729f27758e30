// Page work for the two fresh result matrices.
#ifndef VEMBRALE_PAGES_H
#define VEMBRALE_PAGES_H

#include <atomic>
#include <cstddef>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace vembrale {

// The pages of two fresh matrices of `count` doubles each, and the helper
// thread, if one runs, that faults some of them in while the pass writes.
struct result_pages {
  double* L;
  double* E;
  std::ptrdiff_t count;
  bool helper;
  std::atomic<std::size_t> ready;  // bytes from each matrix start faulted in
#if defined(__linux__)
  pthread_t thread;
#endif
};

// Asks the system to back both matrices with huge pages and faults them in:
// where a helper thread pays, the front here and the rest on the helper,
// else all of it here and now.
// Only changes speed; does nothing where it cannot. Every begin_pages() is
// followed by end_pages() before the matrices are handed back.
void begin_pages(result_pages& r, double* L, double* E, std::ptrdiff_t count);

// Waits for the helper thread, if one was started.
void end_pages(result_pages& r);

// Where a helper runs, waits until it has faulted in the first `bytes` of
// both matrices; else returns at once. `r` may be null.
void wait_pages(const result_pages* r, std::size_t bytes);

}  // namespace vembrale

#endif
