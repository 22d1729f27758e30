\name{vembrale-package}
\alias{vembrale-package}
\alias{vembrale}
\docType{package}
\title{Exact Pairwise Distance Matrices for Points with Sizes}
\description{
  \code{\link{lspairdist}} and \code{\link{lspairdistla}} return, for points
  in the plane that each carry a size, the matrix of Euclidean distances and
  the matrix of distances weighted by the sum of the points' half-extents,
  bit for bit equal to the plain R formula.
}
\seealso{\code{\link{lspairdist}}}
\keyword{package}
