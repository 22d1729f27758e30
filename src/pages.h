// Page advice for the fresh result matrices.
#ifndef VEMBRALE_PAGES_H
#define VEMBRALE_PAGES_H

#include <cstddef>

namespace vembrale {

// Asks the system to back p[0, count) with huge pages and to fault them in
// with one call. Only changes speed; does nothing where it cannot.
void prepare_pages(double* p, std::ptrdiff_t count);

}  // namespace vembrale

#endif
