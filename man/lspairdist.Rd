\name{lspairdist}
\alias{lspairdist}
\alias{lspairdistla}
\title{Euclidean and Size-Weighted Distance Matrices}
\description{
  For \eqn{n} points in the plane, each with a size, build two \eqn{n \times n}{n x n}
  matrices in one compiled pass: the Euclidean distance between every two
  points, and that distance multiplied by the sum of the two points'
  half-extents.
}
\usage{
lspairdist(x, y, size)
lspairdistla(x, y, size)
}
\arguments{
  \item{x}{numeric vector of first coordinates, one per point.}
  \item{y}{numeric vector of second coordinates, the same length as \code{x}.}
  \item{size}{numeric vector of sizes, the same length as \code{x}.}
}
\details{
  A point's half-extent is \eqn{h = s \times 0.5}{h = s * 0.5} for
  \code{lspairdist} and \eqn{h = \sqrt{s} \times 0.5}{h = sqrt(s) * 0.5} for
  \code{lspairdistla}, where \eqn{s} is its size. For two points
  \eqn{i < j},
  \deqn{d_{ij} = \sqrt{(x_j - x_i)^2 + (y_j - y_i)^2}, \qquad
        w_{ij} = (h_j + h_i)\, d_{ij}.}{d[i, j] = sqrt((x[j] - x[i])^2 + (y[j] - y[i])^2),
        w[i, j] = (h[j] + h[i]) * d[i, j].}
  Every operation is rounded to double precision on its own, exactly as in
  the plain R expression \code{sqrt(dx * dx + dy * dy)}: no fused
  multiply-add and no extended precision, whatever flags the package was
  compiled with. The square root is the correctly rounded IEEE one. Each pair
  is evaluated once, so both matrices are exactly symmetric, and both
  diagonals are \code{0}.

  Double vectors are used as they are, without a copy; integer and logical
  vectors are converted with \code{\link{as.double}}. Anything else,
  including factors, is an error, as are vectors of different lengths.
}
\section{Special values}{
  Nothing is checked or clamped; IEEE arithmetic decides:
  \itemize{
    \item An \code{NA} or \code{NaN} coordinate makes every off-diagonal entry
      in that point's row and column \code{NaN} (or \code{NA}) in both
      matrices. An \code{NA} or \code{NaN} size does the same in the
      \code{lsd} matrix only; \code{eud} never depends on the sizes.
    \item A negative size gives a negative half-extent with
      \code{lspairdist}, so weighted distances can be negative. With
      \code{lspairdistla} its square root, and so its \code{lsd} entries, are
      \code{NaN}.
    \item Two points whose coordinates are the same infinity are \code{NaN}
      apart (\code{Inf - Inf} is \code{NaN}). Coordinates more than about
      \code{1.34e154} apart give \code{Inf}, because the square overflows.
    \item The diagonals are \code{0} even for a point with non-finite
      coordinates or size.
  }
  Whether an \code{NA} comes out as \code{NA} or as \code{NaN} is not
  guaranteed; \code{\link{is.na}} is \code{TRUE} for both.
}
\section{Memory}{
  The result holds two \eqn{n \times n}{n x n} double matrices, that is
  \eqn{16 n^2} bytes: 1.6 MB for \eqn{n = 316}, 160 MB for \eqn{n = 3162}
  and 1.6 GB for \eqn{n = 10000}. Nothing else of that order is allocated.
}
\value{
  A list of two \eqn{n \times n}{n x n} double matrices, without dimnames:
  \item{lsd}{the size-weighted distances \eqn{w_{ij}}{w[i, j]};}
  \item{eud}{the Euclidean distances \eqn{d_{ij}}{d[i, j]}.}
  For \eqn{n = 0} both are \eqn{0 \times 0}{0 x 0} matrices.
}
\seealso{\code{\link[stats]{dist}}, which gives the Euclidean distances alone.}
\examples{
## Points (0, 0) and (3, 4) with sizes 2 and 4: distance 5.
lspairdist(c(0, 3), c(0, 4), c(2, 4))        # lsd: (1 + 2) * 5 = 15
lspairdistla(c(0, 3), c(0, 4), c(2, 4))$lsd  # (sqrt(2)/2 + 1) * 5

## Three points in a line with sizes 1, 2 and 3.
r <- lspairdist(c(0, 3, 6), c(0, 4, 8), c(1, 2, 3))
r$eud   # 5, 10 and 5 apart
r$lsd   # 7.5, 20 and 12.5

## The same bits as the plain R formula.
x <- c(0.1, 2.7, -3.3); y <- c(1.9, 0.4, 5.5)
identical(lspairdist(x, y, c(1, 2, 3))$eud[1, 2],
          sqrt((x[2] - x[1])^2 + (y[2] - y[1])^2))
}
\keyword{spatial}
\keyword{array}
