\name{vembrale-package}
\alias{vembrale-package}
\alias{vembrale}
\docType{package}
\title{Exact Pairwise Distance Matrices for Points with Sizes}
\description{
  For \eqn{n} points in the plane that each carry a size, such as trees
  with stem diameters or cells with areas, vembrale builds in one compiled
  pass two \eqn{n \times n}{n x n} matrices: the Euclidean distance between
  every two points, and that distance times the sum of the two points'
  half-extents, a size-weighted spacing. Every cell is bit for bit the plain
  R formula.
}
\details{
  Two functions, which differ only in how a size becomes a half-extent:
  \tabular{ll}{
    \code{\link{lspairdist}} \tab half the size, for sizes that are lengths
      (a diameter); \cr
    \code{\link{lspairdistla}} \tab half the size's square root, for sizes
      that are areas. \cr
  }
  Each returns \code{list(lsd, eud)}: \code{lsd[i, j]} is
  \code{(h[i] + h[j]) * eud[i, j]}, in coordinate units times size units,
  and \code{eud[i, j]} is the distance, in coordinate units. So \code{lsd}
  grows with the distance as well as with the sizes.

  The points may be given as \code{x} and \code{y} vectors, or as one
  matrix, data frame, list, spatstat point pattern, or sf or sp points
  holding both, and the sizes as numbers or as the name of a column; names
  of the points name the matrices. The result takes \eqn{16 n^2} bytes, and a
  call whose result would not fit in memory stops before it allocates. The
  kernel keeps its bits under hostile compiler flags such as
  \option{-ffast-math}. See \code{\link{lspairdist}} for the shapes, the
  units, special values, the memory check and exactness.

  Past one dense matrix, built on the same two routines and exact to the
  same bits: \code{\link{lspaircross}} gives the \eqn{n \times m}{n x m}
  matrices between two sets of points, and \code{\link{lspairnear}} the
  pairs within a radius as a data frame, for a million points in bounded
  memory, in parallel under \code{future::plan()} when future.apply is
  installed.
}
\seealso{\code{\link{lspairdist}}, \code{\link{lspaircross}}, \code{\link{lspairnear}}}
\examples{
## Two points 5 apart, with sizes 2 and 4.
r <- lspairdist(c(0, 3), c(0, 4), c(2, 4))
r$eud              # 5
r$lsd              # (2/2 + 4/2) * 5 = 15

## lsd is eud times the sum of the half-sizes, to the last bit.
x <- c(0.1, 2.7, -3.3); y <- c(1.9, 0.4, 5.5); s <- c(12, 30, 7)
r <- lspairdist(x, y, s)
h <- s * 0.5
identical(r$lsd, outer(h, h, "+") * r$eud)
identical(r$eud, sqrt(outer(x, x, "-")^2 + outer(y, y, "-")^2))

## Longleaf pines: positions in m, stem diameters in cm as the marks.
if (requireNamespace("spatstat.data", quietly = TRUE)) {
  data("longleaf", package = "spatstat.data")
  r <- lspairdist(longleaf)
  ## One tree's nearest neighbours: distance (m) and lsd (m x cm).
  j <- order(r$eud[1, ])[2:4]
  cbind(eud = r$eud[1, j], diameter = longleaf$marks[j], lsd = r$lsd[1, j])
}
}
\keyword{package}
