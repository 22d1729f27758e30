// Page advice for the fresh result matrices.
#ifndef VEMBRALE_PAGES_H
#define VEMBRALE_PAGES_H

#include <cstddef>

namespace vembrale {

// Asks the system to fault p[0, count) in with one call (pages.cpp says
// why not with huge pages). Only changes speed; does nothing where it
// cannot.
void prepare_pages(double* p, std::ptrdiff_t count);

}  // namespace vembrale

#endif
