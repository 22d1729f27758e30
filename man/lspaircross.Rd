\name{lspaircross}
\alias{lspaircross}
\alias{lspaircrossla}
\title{Distance Matrices Between Two Sets of Points with Sizes}
\description{
  The Euclidean and size-weighted distances between every point of \code{x}
  and every point of \code{to}, as two \eqn{n \times m}{n x m} matrices:
  for instance trees against plot centres, or the trees of one plot against
  those just outside it.
}
\usage{
lspaircross(x, y = NULL, size, to, to_size)
lspaircrossla(x, y = NULL, size, to, to_size)
}
\arguments{
  \item{x, y, size}{the first set of points and their sizes, as for
    \code{\link{lspairdist}}.}
  \item{to}{the second set of points, in any of the shapes \code{x} takes
    when it holds both coordinates: a two-column matrix, a data frame, a
    list with \code{x} and \code{y}, a spatstat point pattern, or sf or sp
    points.}
  \item{to_size}{the sizes of the points of \code{to}: one, one per
    point, or the name of a column of \code{to}; may be left out for a
    point pattern with numeric marks.}
}
\details{
  The half-extents are those of \code{\link{lspairdist}} (half the size)
  and \code{\link{lspairdistla}} (half its square root). Cell \code{[k, l]}
  is the pair of point \code{k} of \code{x} and point \code{l} of
  \code{to}, with \code{x}'s point first:
  \deqn{d_{kl} = \sqrt{(x^{to}_l - x_k)^2 + (y^{to}_l - y_k)^2}, \qquad
        w_{kl} = (h^{to}_l + h_k)\, d_{kl},}{d[k, l] = sqrt((to_x[l] - x[k])^2 + (to_y[l] - y[k])^2),
        w[k, l] = (h_to[l] + h[k]) * d[k, l],}
  each operation rounded on its own, so that a cell is bit for bit the cell
  of \code{lspairdist} for the same two points in one set, in this order.
  The matrices are read from calls of the compiled routine in this
  process: one on both sets together where they hold at most 1,024 points,
  neither is much the larger, and they fit in memory; else one on each
  pair of blocks of at most 200 points of \code{x} and of \code{to}.
  Special values behave as in \code{\link{lspairdist}}.
}
\section{Memory}{
  The result is \eqn{16 n m} bytes: 256 MB for 4,000 by 4,000 points. It
  is checked before anything is allocated, as for \code{\link{lspairdist}},
  together with the work of one call (at most 67 MB for both sets
  together, 5 MB for one pair of blocks); a result that does not
  fit stops with an error of class \code{"vembrale_memory_error"}. For
  sets too large for a matrix, \code{\link{lspairnear}} with \code{to} gives
  the pairs within a radius.
}
\value{
  A list of two \eqn{n \times m}{n x m} double matrices, \code{lsd} (the
  size-weighted distances) and \code{eud} (the Euclidean distances). Row
  \code{k} is point \code{k} of \code{x} and column \code{l} point \code{l}
  of \code{to}; the names of both sets, when they have them, are the
  dimnames.
}
\seealso{
  \code{\link{lspairdist}}; \code{\link{lspairnear}} for the pairs within a
  radius; \code{fields::rdist(x1, x2)} and \code{spatstat.geom::crossdist},
  which give the Euclidean matrix.
}
\examples{
## One point against two.
lspaircross(cbind(0, 0), size = 2, to = cbind(c(3, 6), c(4, 8)), to_size = 4)

## Longleaf pines against three plot centres, which have no size.
if (requireNamespace("spatstat.data", quietly = TRUE)) {
  data("longleaf", package = "spatstat.data")
  plots <- data.frame(x = c(50, 100, 150), y = c(50, 100, 150),
                      row.names = c("south", "centre", "north"))
  r <- lspaircross(plots, size = 0, to = longleaf)
  print(dim(r$eud))                   # 3 plots x 584 trees
  print(rowSums(r$eud <= 10))         # trees within 10 m of each plot
  print(round(apply(r$eud, 1, min), 2)) # nearest tree to each plot, m
}
}
\keyword{spatial}
\keyword{array}
