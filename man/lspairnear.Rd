\name{lspairnear}
\alias{lspairnear}
\alias{lspairnearla}
\title{Pairs of Points with Sizes Within a Radius}
\description{
  The pairs of points no farther apart than \code{radius}, with their
  Euclidean and size-weighted distances, as rows of a data frame: for one
  set of points, or between the points of \code{x} and those of \code{to}.
  This is the sparse counterpart of \code{\link{lspairdist}} and
  \code{\link{lspaircross}}, for sets far too large for a dense matrix: a
  million points whose result fits in memory take seconds.
}
\usage{
lspairnear(x, y = NULL, size, radius, to = NULL, to_size, twice = FALSE)
lspairnearla(x, y = NULL, size, radius, to = NULL, to_size, twice = FALSE)
}
\arguments{
  \item{x, y, size}{the points and their sizes, as for
    \code{\link{lspairdist}}: coordinate vectors \code{x} and \code{y}, or
    \code{x} alone as a two-column matrix, a data frame, a list with
    \code{x} and \code{y}, a spatstat point pattern (whose numeric marks
    are the sizes when \code{size} is left out), or sf or sp points. One
    size, one per point, or the name of a column.}
  \item{radius}{one non-negative number, in the units of the coordinates:
    a pair is a row when its Euclidean distance is at most \code{radius}.
    \code{Inf} gives every pair whose distance is not \code{NaN}. A plain
    number: a radius with a class (units, Date, integer64) is refused.
    Name it, \code{lspairnear(X, radius = 5)}, since the second argument by
    position is \code{y}.}
  \item{to}{the other set of points, in any of the shapes \code{x} takes
    when it holds both coordinates; \code{NULL} (the default) for pairs
    within \code{x}.}
  \item{to_size}{the sizes of the points of \code{to}: one, one per
    point, or the name of a column of \code{to}; may be left out for a
    point pattern with numeric marks.}
  \item{twice}{for one set: \code{FALSE} gives each pair once, with
    \code{i < j}; \code{TRUE} gives it in both orders.}
}
\details{
  Every row is exactly the cell \code{[i, j]} of the dense result,
  \code{lspairdist(x, y, size)} (or \code{lspaircross(x, y, size, to,
  to_size)} with \code{to}), bit for bit: the rows are the cells whose
  \code{eud} is at most \code{radius}. The work is done in chunks, each one
  call of the compiled routine on a few hundred points: the points of a
  small tile of the plane and those within \code{radius} of it. A distance
  does not depend on which point of the pair comes first, so no chunking
  changes a value. Points with an \code{NA}, \code{NaN} or infinite
  coordinate are never within a finite radius of another (their distances
  are \code{NaN} or \code{Inf}), nor are points whose coordinates differ by
  more than about \code{1.34e154}, since the square overflows. Pairs with an
  \code{NA} size are rows, with an \code{NA} \code{lsd}.

  When the package \pkg{future.apply} is installed, the chunks run through
  \code{future.apply::future_lapply()}, so under the plan set with
  \code{future::plan()}: sequentially by default, or in parallel with, for
  example, \code{future::plan(future::multisession, workers = 4)}. The
  result is the same under every plan. When \pkg{progressr} is installed,
  each batch of chunks signals progress, so that
  \code{progressr::with_progress(lspairnear(...))} shows a progress bar.
}
\section{Memory}{
  Each row takes 24 bytes (two integers, two doubles): 15 million pairs,
  about a million points with 30 neighbours each, take 370 MB. A call
  needs at most about twice its result at its peak, plus one chunk of about
  16 MB at a time. Before any work, the pairs certainly within the radius
  (those of tiles whose extent is within it) are counted, and a call whose
  rows cannot fit stops at once with an error of class
  \code{"vembrale_memory_error"}. Where that count does not settle it, the
  rows found are checked as the work goes on, and the call stops with the
  same error when they would not fit. The limit is that of
  \code{\link{lspairdist}}: \code{getOption("vembrale.memory_limit")} when
  set, else what the system can give.
}
\value{
  A data frame with one row per pair, ordered by \code{i} and then
  \code{j}, whatever the chunks or the workers:
  \item{i, j}{the pair's points, as integer indices into \code{x} (one set:
    \code{i < j} unless \code{twice = TRUE}); with \code{to}, \code{i}
    indexes \code{x} and \code{j} indexes \code{to};}
  \item{lsd}{the size-weighted distance, \eqn{(h_i + h_j) d}{(h[i] + h[j]) * d};}
  \item{eud}{the Euclidean distance \eqn{d}.}
}
\seealso{
  \code{\link{lspairdist}} and \code{\link{lspaircross}} for the dense
  matrices; \code{spatstat.geom::closepairs} and
  \code{spatstat.geom::crosspairs}, which give the Euclidean distances
  within a radius.
}
\examples{
## Three points, two of them 5 apart.
lspairnear(c(0, 3, 10), c(0, 4, 10), size = c(2, 4, 1), radius = 5)

## The same rows as the dense matrices.
set.seed(1)
x <- runif(200); y <- runif(200); s <- runif(200)
near <- lspairnear(x, y, s, radius = 0.1)
d <- lspairdist(x, y, s)
identical(near$lsd, d$lsd[cbind(near$i, near$j)])

## Longleaf pines (positions in m, diameters in cm as marks): the pairs
## within 10 m, and the trees within 10 m of three plot centres.
if (requireNamespace("spatstat.data", quietly = TRUE)) {
  data("longleaf", package = "spatstat.data")
  pairs <- lspairnear(longleaf, radius = 10)
  print(nrow(pairs))
  print(head(pairs))
  ## Per tree, over both ends of each pair; the levels keep the trees
  ## that have no neighbour within 10 m, as 0.
  tree <- factor(c(pairs$i, pairs$j), levels = seq_len(longleaf$n))
  neighbours <- tabulate(tree, nbins = longleaf$n)
  print(summary(neighbours))                     # neighbours per tree
  print(sum(neighbours == 0))                    # trees with none, kept as 0
  crowding <- tapply(c(pairs$lsd, pairs$lsd), tree, sum, default = 0)
  print(summary(crowding))                       # m x cm
  plots <- data.frame(x = c(50, 100, 150), y = c(50, 100, 150))
  at_plots <- lspairnear(plots, size = 0, radius = 10, to = longleaf)
  print(tabulate(at_plots$i, nbins = nrow(plots)))  # trees per plot
}
\donttest{
## In parallel, with a progress bar, where the packages are installed.
if (requireNamespace("future.apply", quietly = TRUE) &&
    requireNamespace("progressr", quietly = TRUE)) {
  oplan <- future::plan(future::multisession, workers = 2)
  x <- runif(1e5, 0, 350); y <- runif(1e5, 0, 350)
  progressr::with_progress(near <- lspairnear(x, y, 1, radius = 2))
  future::plan(oplan)                            # the plan there was before
}
}
}
\keyword{spatial}
