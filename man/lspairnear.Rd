\name{lspairnear}
\alias{lspairnear}
\alias{lspairnearla}
\title{Pairs of Points with Sizes Within a Radius, or Each Point's k Nearest}
\description{
  The pairs of points no farther apart than \code{radius}, or each point's
  \code{k} nearest neighbours, with their Euclidean and size-weighted
  distances, as rows of a data frame: for one set of points, or between the
  points of \code{x} and those of \code{to}.
  This is the sparse counterpart of \code{\link{lspairdist}} and
  \code{\link{lspaircross}}, for sets far too large for a dense matrix: a
  million points whose result fits in memory take seconds.
}
\usage{
lspairnear(x, y = NULL, size, radius, k, to = NULL, to_size, twice = FALSE)
lspairnearla(x, y = NULL, size, radius, k, to = NULL, to_size, twice = FALSE)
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
    position is \code{y}. With \code{k}, it may be left out (no limit), or
    given to keep only the nearest within it.}
  \item{k}{one positive whole number: each point's \code{k} nearest
    neighbours instead of every pair within \code{radius}. Give
    \code{radius}, \code{k}, or both.}
  \item{to}{the other set of points, in any of the shapes \code{x} takes
    when it holds both coordinates; \code{NULL} (the default) for pairs
    within \code{x}.}
  \item{to_size}{the sizes of the points of \code{to}: one, one per
    point, or the name of a column of \code{to}; may be left out for a
    point pattern with numeric marks.}
  \item{twice}{for one set: \code{FALSE} gives each pair once, with
    \code{i < j}; \code{TRUE} gives it in both orders. It has no meaning
    with \code{k}, whose rows are directed, and \code{TRUE} is refused
    there.}
}
\details{
  Every row is exactly the cell \code{[i, j]} of the dense result,
  \code{lspairdist(x, y, size)} (or \code{lspaircross(x, y, size, to,
  to_size)} with \code{to}), bit for bit: the rows are the cells whose
  \code{eud} is at most \code{radius}. No dense matrix is made. The points
  are sorted into the cells of a square grid whose side is the radius, or
  a half or a third of it where points have many neighbours, and each
  point's candidates are the points of the cells around its own, taken in
  order of index from a list each cell keeps (or, where points have few
  neighbours, met from either end of the pair and sorted once). On each
  candidate pair the defining formula is evaluated in vectorised R,
  \code{d <- sqrt(dx * dx + dy * dy)} and \code{(h[j] + h[i]) * d} with
  \code{i < j}, each operation rounded on its own as the compiled routines
  round it, so the grid decides only the work, never a value (\code{NA} and
  \code{NaN} included). Points with an \code{NA}, \code{NaN} or infinite
  coordinate are never within a finite radius of another (their distances
  are \code{NaN} or \code{Inf}), nor are points whose coordinates differ by
  more than about \code{1.34e154}, since the square overflows. Pairs with an
  \code{NA} size are rows, with an \code{NA} \code{lsd}.

  \strong{The k nearest.} With \code{k}, the rows of point \code{i} are
  the \code{k} cells of row \code{i} of the dense result (other than
  \code{[i, i]}) with the smallest \code{eud}, as
  \code{RANN::nn2(data = x, query = x, k = k + 1)} or
  \code{FNN::get.knn(x, k)} find them; with \code{to}, the \code{k}
  points of \code{to} nearest each point of \code{x}, as
  \code{FNN::get.knnx(to, x, k)} finds them; with \code{radius} too, the
  \code{k} nearest within it, as \code{RANN::nn2(searchtype = "radius")}.
  The rows are directed (\code{i} is the point whose neighbours they are,
  so \code{j} may be smaller than \code{i}) and ordered by \code{i}, then
  \code{eud}, then \code{j}, the nearest first. A tie at the \code{k}-th
  distance goes to the smaller \code{j}. A point gets fewer than \code{k}
  rows where fewer points can be its neighbours: a point with an \code{NA}
  or \code{NaN} coordinate gets none and is no one's neighbour, and a
  \code{to} of fewer than \code{k} points gives every pair. Distances of
  \code{Inf} (an infinite coordinate, or a square that overflows) count as
  distances, after every finite one; \code{k} at or above the number of
  points gives every pair. Every value is the dense cell's, bit for bit, as
  for the radius.

  For one set, a first stage finds the pairs within a radius chosen so that
  a point has about \code{k + 2 * sqrt(k) + 1} others within it, at the
  density its neighbourhood shows, each pair found once for both of its
  points. A point with at least \code{k} others within that radius has its
  \code{k} nearest among them, since the search misses none within it; of
  10^5 uniform points, that settles 97 to 98 percent (\code{k} = 1 to 8),
  of clustered ones fewer. The rest, and every point of \code{x} with
  \code{to}, search as follows.
  The points are sorted into square cells that hold about \code{0.4 * k}
  points each where they are spread evenly. Each point first searches the
  3 x 3 cells around its own: every point closer than the edge of those
  cells is then among its candidates, so when at least \code{k} candidates
  lie that close, its \code{k} nearest are certainly theirs. Otherwise it
  searches 5 x 5 cells, then 7 x 7, then ever wider, until that holds or
  every point has been seen. Which cells are searched decides only the work,
  never a row. Cells cannot part points at one place, but such points are
  all at one distance from any point, so where many share a position only
  the \code{k + 1} of them with the smallest indices are kept as
  candidates. Each point of a place of \code{g >= k + 1} points gets its
  \code{k} nearest at distance 0 among them: the \code{k} smallest other
  indices, unless a point elsewhere is also at a computed distance of 0 (as
  two points 1e-200 apart are) and comes first by index. A place costs
  about \code{g * k} rather than \code{g^2}: 20,000 points at one place
  take a few hundredths of a second with \code{k = 4}.

  The candidates come in batches of chunks. When the package
  \pkg{future.apply} is installed, the batches run through
  \code{future.apply::future_lapply()}, so under the plan set with
  \code{future::plan()}: sequentially by default, or in parallel with, for
  example, \code{future::plan(future::multisession, workers = 4)}, one
  batch per worker. A small call runs in the calling process whatever the
  plan, and so does a call from a forked child (as in
  \code{parallel::mclapply()}), whose workers belong to its parent. The
  result is the same under every plan. Should a worker fail during a call,
  the call stops with a \code{"vembrale_error"} that says so, and the plan's
  workers are started again for the next call. When \pkg{progressr} is
  installed, a call of more than a few chunks signals 20 steps of progress,
  so that \code{progressr::with_progress(lspairnear(...))} shows a bar.
}
\section{Memory}{
  Each row takes 24 bytes (two integers, two doubles): 15 million pairs,
  about a million points with 30 neighbours each, take 370 MB. At its peak
  a call holds its rows about twice (the pieces the chunks find, and the
  result they are bound into) plus the memory the chunks leave between
  them: at a million points with 15 million rows, 1.7 to 1.8 times the
  result in a fresh R session, in one process or with four workers. The
  memory check budgets three times the rows' bytes.

  Before any distance is computed, the candidate pairs are counted, exactly,
  from the grid's cells. Where their rows would not fit, the pairs
  certainly within the radius (those in one cell of side
  \code{radius / sqrt(2)}) are counted, and a call whose rows cannot fit
  stops at once with an error of class \code{"vembrale_memory_error"};
  otherwise the pairs within the radius are counted, without keeping any,
  and the call stops with the same error if they cannot fit. So a call
  never holds rows it cannot keep, and a pair set far too large is refused
  in well under a second. More than \eqn{2^{31} - 1}{2^31 - 1} rows, which a
  data frame cannot hold, are refused with a \code{"vembrale_error"}. The
  limit is that of \code{\link{lspairdist}}:
  \code{getOption("vembrale.memory_limit")} when set, else what the system
  can give.
}
\value{
  A data frame with one row per pair, ordered by \code{i} and then
  \code{j} (with \code{k}: by \code{i}, \code{eud}, then \code{j}),
  whatever the chunks or the workers:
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
  within a radius; \code{spatstat.geom::nnwhich}, \code{FNN::get.knn} and
  \code{RANN::nn2} for the k nearest.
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

  ## Each tree's 4 nearest neighbours, nearest first, and a competition
  ## index from them: per tree, the sum of its neighbours' diameters over
  ## their distances.
  nearest <- lspairnear(longleaf, k = 4)
  print(head(nearest, 8))
  d_j <- longleaf$marks[nearest$j]
  index <- tapply(d_j / nearest$eud, factor(nearest$i, levels = seq_len(longleaf$n)),
                  sum, default = 0)
  print(summary(index))                          # cm per m
  ## The 4 nearest trees of each plot centre.
  print(lspairnear(plots, size = 0, k = 4, to = longleaf))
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
