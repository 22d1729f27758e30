\name{lspairdist}
\alias{lspairdist}
\alias{lspairdistla}
\title{Euclidean and Size-Weighted Distance Matrices of Points with Sizes}
\description{
  For \eqn{n} points in the plane that each carry a size, such as trees with
  stem diameters or cells with areas, build two \eqn{n \times n}{n x n}
  matrices in one compiled pass: the Euclidean distance between every two
  points, and that distance weighted by the sum of the two points'
  half-extents, a size-weighted spacing. \code{lspairdist} takes half the
  size as the half-extent, for sizes that are lengths (a diameter);
  \code{lspairdistla} takes half its square root, for sizes that are areas,
  whose square root is a length.
}
\usage{
lspairdist(x, y = NULL, size)
lspairdistla(x, y = NULL, size)
}
\arguments{
  \item{x}{the first coordinates, one per point, as a numeric vector; or both
    coordinates at once, as a two-column numeric matrix, a data frame or
    tibble with columns \code{x} and \code{y} (else \code{X} and \code{Y},
    else exactly two columns), a list with components \code{x} and
    \code{y}, a spatstat point pattern (class \code{"ppp"}), an sf data
    frame or \code{sfc} vector of POINT geometries, or an sp
    \code{SpatialPoints} or \code{SpatialPointsDataFrame}. See
    \sQuote{Shapes of points}.}
  \item{y}{the second coordinates, a numeric vector as long as \code{x};
    left out when \code{x} holds both.}
  \item{size}{the points' sizes: a numeric vector with one per point, or a
    single size for all; or one string naming the column that holds them,
    when \code{x} has columns (a data frame, an sf object, a
    \code{SpatialPointsDataFrame}, a list, or a point pattern whose marks
    are a data frame). For a marked point pattern whose marks are one
    numeric vector, \code{size} may be left out and the marks are used.
    Always name it when \code{x} holds both coordinates:
    \code{lspairdist(m, size = s)}.}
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
  multiply-add, no reassociation and no approximate square root (see the
  section Exactness). Each pair is evaluated once, so both matrices are
  exactly symmetric, and both diagonals are \code{0}.

  Coordinates may be double, integer or logical; double vectors reach the
  compiled code without a copy. Names of \code{x} (or else of \code{y}),
  and row names of a matrix or data frame that are not just
  \code{1, ..., n}, become the dimnames of both matrices, as
  \code{as.matrix(dist(...))} keeps labels. A lone vector without \code{y}
  is an error rather than an index plot, as are coordinates of any other
  type and sizes of a length other than 1 or \eqn{n}. Errors name the call.
}
\section{Shapes of points}{
  \itemize{
    \item \strong{Data frames and tibbles}: columns \code{x} and
      \code{y}, else \code{X} and \code{Y}, else exactly two columns, in
      that order. Other columns are left alone, and \code{size} may name
      one of them: \code{lspairdist(trees, size = "dbh")}.
    \item \strong{sf}: an sf data frame or an \code{sfc} vector of POINT
      geometries (a GEOMETRY vector too, when it holds only points). The coordinates are read by \code{sf::st_coordinates()}
      when sf is installed, and straight from the geometries, to the same
      bits, when it is not; a Z coordinate or an M measure is left out, as
      sf's own planar distances do. Row names that are not just
      \code{1, ..., n} name the points. Other geometry types, and empty points, are
      errors: take one point per feature first (\code{sf::st_centroid()},
      \code{sf::st_cast(x, "POINT")}) or drop the empty ones.
    \item \strong{sp}: \code{SpatialPoints} and
      \code{SpatialPointsDataFrame} (pixel centres too), from their
      coordinates slot, read without loading sp (so sp need not be
      installed); \code{size} may name a column of the data slot.
      Its row names become the point names as a data frame's do; for
      \code{SpatialPoints}, the row names of the coordinates.
    \item \strong{spatstat}: a \code{"ppp"} pattern. Numeric marks are the
      sizes when \code{size} is left out; when the marks are a data frame,
      name the column, as in \code{lspairdist(finpines, size = "diameter")}.
      Patterns on a linear network (\code{"lpp"}), in three dimensions
      (\code{"pp3"}) and of line segments (\code{"psp"}) are errors that
      say how to take points in the plane from them.
  }
  \strong{Longitude and latitude are refused.} Euclidean distances between
  degrees are not distances, so sf and sp points whose coordinate reference
  system is geographic, and spatstat patterns whose unit is the degree
  (\code{spatstat.data::shapley}), stop with an error: project them first,
  e.g. with \code{sf::st_transform(x, 32633)} or another projected CRS for
  their area. So do geocentric CRSs (EPSG:4978), whose first two
  coordinates give no distance in the plane. For sf, \code{sf::st_is_longlat()}
  decides when sf is installed; otherwise, and for sp, the CRS's WKT decides
  (its outermost CRS is geographic, or geocentric) or, without a WKT, its
  PROJ string (\code{+proj=longlat}, \code{+proj=geocent}). Points without
  a CRS are taken as planar, as sf takes them. Coordinates in plain vectors, matrices and data frames
  carry no CRS and are used as they are.
}
\section{Exactness}{
  The kernel guards the rounding of every operation in its own source, so
  the bits hold under the flags a user's \file{~/.R/Makevars} may set,
  \option{-ffast-math} and \option{-Ofast} included. The package's checks
  build it with a matrix of compilers, flag sets and architectures and
  compare each build bit for bit with a plain loop; \file{tools/README.md}
  in the package's source repository says what they run. Compilers and
  flags outside that matrix are not checked.
}
\section{Units}{
  \code{eud} is in the units of the coordinates. \code{lsd} is in
  coordinate units times size units for \code{lspairdist}, and coordinate
  units times the square root of size units for \code{lspairdistla}: with
  positions in m and stem diameters in cm, \code{lspairdist} gives
  m \eqn{\times}{x} cm; with cell areas in
  \eqn{\mu}{u}m\eqn{^2}{^2}, \code{lspairdistla} gives
  \eqn{\mu}{u}m\eqn{^2}{^2}.
}
\section{Special values}{
  Nothing is skipped, checked or clamped; IEEE arithmetic decides:
  \itemize{
    \item An \code{NA} or \code{NaN} coordinate makes every off-diagonal entry
      in that point's row and column \code{NaN} (or \code{NA}) in both
      matrices. \code{\link[stats]{dist}} instead leaves out the missing
      coordinate and scales up the rest, and \code{fields::rdist} gives
      \code{NA} as here. An \code{NA} or \code{NaN} size does the same in the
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
\section{Classed numbers}{
  A classed numeric vector is read by its values. Where those are the
  numbers it stores, as for \code{Date}, \code{POSIXct}, \code{difftime}
  and \code{units}, the stored numbers are used and the class is dropped:
  days, seconds or the vector's own units. A bit64 \code{integer64} vector
  is converted with \code{as.double()} when every value converts exactly
  (all values up to \eqn{2^{53}}{2^53} in size do), and refused otherwise.
  Any other class whose \code{as.double()} method gives numbers other than
  those it stores is refused with an error that says to convert it first,
  as is a \code{POSIXlt} date-time, which is a list of fields rather than
  numbers. In a data frame, the two coordinate columns must be told apart
  by name: a name used for two columns, or an \code{NA} or empty name, is
  an error.
}
\section{Memory}{
  The result holds two \eqn{n \times n}{n x n} double matrices, that is
  \eqn{16 n^2} bytes: 1.6 MB for \eqn{n = 316}, 160 MB for \eqn{n = 3162}
  and 1.6 GB for \eqn{n = 10000}. Nothing else of that order is allocated.

  Before allocating, a call whose result is 1 MiB or more (\eqn{n \ge 256})
  compares the bytes it needs, \eqn{16 n^2 + 8 n}, with a limit, and stops
  with an error if they do not fit. The limit is
  \code{getOption("vembrale.memory_limit")}, in bytes, when that is set
  (\code{Inf} turns the check off). Otherwise, for results of 64 MiB or
  more, it is the least room left under every limit the process lives
  under: \code{MemAvailable} plus \code{SwapFree} from
  \file{/proc/meminfo}; the memory limit less the usage of the process's
  cgroup and of each of its ancestors, for cgroup v2 and v1; the
  address-space and data-size limits (\code{ulimit -v}, \code{ulimit -d})
  less what the process already maps and uses; and R's own vector memory
  limit, \code{\link{mem.maxVSize}()}, when it is set, less what R's vectors
  take after a garbage collection (which is run only then). The error, of
  class \code{"vembrale_memory_error"}, names the limit that binds, and
  carries the figures as fields: \code{needed} and \code{available} in
  bytes, and \code{limit}, the limit's name. Where none of these can be read (outside Linux,
  with no limit set in R), there is no check unless the option is set. On
  Linux a result that is granted but cannot be backed gets the R process
  killed while it is written, with everything in the session.

  Everything is computed on the thread that calls, which is R's. On Linux
  the result's pages are faulted in from 1 MiB with one system call before
  the pairs are written. Huge pages are not asked for: on virtual machines
  whose host takes freed memory back they made calls several times slower.
}
\section{Calling the compiled routines}{
  The routines behind both functions can be called directly, as
  \code{.Call("lspairdist", x, y, size, PACKAGE = "vembrale")} and
  \code{.Call("lspairdistla", x, y, size, PACKAGE = "vembrale")}, without
  the functions' conversions and checks, the memory check included. All
  three arguments must then be double vectors, and \eqn{n} is the length
  of \code{x}. \code{y} and \code{size} need at least \eqn{n} elements: a
  longer one is read for its first \eqn{n} values and the rest is
  ignored, and the matrices are \eqn{n \times n}{n x n}. The sizes are
  worked on in a copy, so the caller's vector is never written. A shorter
  \code{y} or \code{size}, or an argument of another type, is an error
  raised before anything is copied. With \eqn{n = 0} the result is two
  \eqn{0 \times 0}{0 x 0} matrices whatever \code{y} and \code{size}
  hold. The R functions, unlike the routines, refuse a \code{y} or
  \code{size} whose length differs from that of \code{x} (a single size
  aside).
}
\value{
  A list of two \eqn{n \times n}{n x n} double matrices, in this order:
  \item{lsd}{the size-weighted distances \eqn{w_{ij}}{w[i, j]} (\emph{l}ength
    times \emph{s}ize \emph{d}istance);}
  \item{eud}{the \emph{Eu}clidean \emph{d}istances \eqn{d_{ij}}{d[i, j]}.}
  They carry dimnames when the points have names. For \eqn{n = 0} both are
  \eqn{0 \times 0}{0 x 0} matrices.
}
\seealso{
  \code{\link[stats]{dist}}, which gives the Euclidean distances alone as a
  \code{"dist"} object; \code{fields::rdist} and
  \code{spatstat.geom::pairdist}, which give the Euclidean matrix.
}
\examples{
## Points (0, 0) and (3, 4) with sizes 2 and 4: distance 5.
lspairdist(c(0, 3), c(0, 4), c(2, 4))        # lsd: (1 + 2) * 5 = 15
lspairdistla(c(0, 3), c(0, 4), c(2, 4))$lsd  # (sqrt(2)/2 + 1) * 5

## A stem map as a data frame: positions in m, the size named by its
## column (diameters in cm), the row names as the matrices' dimnames.
trees <- data.frame(x = c(0, 3, 0), y = c(0, 4, 4), dbh = c(20, 40, 30),
                    row.names = c("oak", "ash", "elm"))
r <- lspairdist(trees, size = "dbh")
r$eud              # m
r$lsd              # m x cm

## The same bits as the plain R formula.
x <- c(0.1, 2.7, -3.3); y <- c(1.9, 0.4, 5.5)
identical(lspairdist(x, y, c(1, 2, 3))$eud[1, 2],
          sqrt((x[2] - x[1])^2 + (y[2] - y[1])^2))

## Trees as an sf data frame in UTM coordinates (m), the size named by its
## column; longitude/latitude must be projected first.
if (requireNamespace("sf", quietly = TRUE)) {
  trees <- data.frame(id = c("a", "b", "c"), dbh = c(32, 18, 45),
                      x = c(500010, 500013, 500020), y = c(4649776, 4649780, 4649770))
  trees <- sf::st_as_sf(trees, coords = c("x", "y"), crs = 32633)
  r <- lspairdist(trees, size = "dbh")
  print(round(r$eud, 2))                     # m
  lonlat <- sf::st_transform(trees, 4326)
  try(lspairdist(lonlat, size = "dbh"))      # refused: project it first
  r2 <- lspairdist(sf::st_transform(lonlat, 32633), size = "dbh")
  all.equal(r2$eud, r$eud)                   # the same, to rounding
}

## Longleaf pines, positions in m and diameters in cm as marks: the first
## tree's three nearest neighbours, their distance, diameter and lsd.
if (requireNamespace("spatstat.data", quietly = TRUE)) {
  data("longleaf", package = "spatstat.data")
  r <- lspairdist(longleaf)                  # sizes from the marks
  j <- order(r$eud[1, ])[2:4]
  cbind(eud = r$eud[1, j], diameter = longleaf$marks[j], lsd = r$lsd[1, j])
}
}
\keyword{spatial}
\keyword{array}
