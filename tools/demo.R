# What the two matrices hold, on real points with meaningful sizes: the 584
# longleaf pines of spatstat.data::longleaf, positions in m and stem
# diameters at breast height in cm, or the 1,000 earthquakes of
# datasets::quakes (positions in degrees, magnitudes as sizes) when
# spatstat.data is missing.
#
# eud is the distance between two points. lsd is that distance times the sum
# of the two half-sizes, so seen from one point its neighbours lie on lines
# through the origin whose slopes are those sums. The picture shows both, for
# the point with the most neighbours within a radius.
#
#   Rscript tools/demo.R [DIR]   prints the matrices and writes DIR/<data>-lsd.png
#                                (DIR defaults to vembrale-demo in the temp folder)
library(vembrale)
args <- commandArgs(TRUE)
out_dir <- if (length(args)) args[1] else file.path(dirname(tempdir()), "vembrale-demo")

if (requireNamespace("spatstat.data", quietly = TRUE)) {
  data("longleaf", package = "spatstat.data", envir = environment())
  pts <- list(name = "longleaf", what = "longleaf pines", x = longleaf$x, y = longleaf$y,
              size = longleaf$marks, at = "m", per = "cm", unit = " cm", size_is = "stem diameter",
              radius = 25)
  call <- function() lspairdist(longleaf)           # sizes: the marks
} else {
  cat("spatstat.data is not installed; using datasets::quakes instead\n")
  q <- datasets::quakes
  pts <- list(name = "quakes", what = "earthquakes off Fiji", x = q$long, y = q$lat,
              size = q$mag, at = "degrees", per = "magnitude", unit = "", size_is = "magnitude",
              radius = 1.5)
  call <- function() lspairdist(q$long, q$lat, q$mag)
}

n <- length(pts$x)
r <- call()
cat(sprintf("%d %s: two %d x %d matrices (%.1f MB)\n\n", n, pts$what, n, n, 16 * n^2 / 1e6))
cat(sprintf("eud, the distance in %s (first 5 points):\n", pts$at))
print(round(r$eud[1:5, 1:5], 2))
cat(sprintf("\nlsd, the distance times the sum of the half-sizes, in %s x %s:\n",
            pts$at, pts$per))
print(round(r$lsd[1:5, 1:5], 1))

# Both matrices are these plain R formulas, to the last bit.
x <- pts$x; y <- pts$y; h <- pts$size * 0.5
cat("\neud is sqrt(dx^2 + dy^2):          ",
    identical(r$eud, sqrt(outer(x, x, "-")^2 + outer(y, y, "-")^2)), "\n")
cat("lsd is (h[i] + h[j]) * eud[i, j]:  ",
    identical(r$lsd, outer(h, h, "+") * r$eud), "\n")

near <- r$eud > 0 & r$eud <= pts$radius
k <- which.max(rowSums(near))
nb <- which(near[k, ])
nb <- nb[order(r$eud[k, nb])]
cat(sprintf("\nPoint %d (%s %.1f%s) has %d neighbours within %g %s; the nearest five:\n",
            k, pts$size_is, pts$size[k], pts$unit, length(nb), pts$radius, pts$at))
print(data.frame(point = nb[1:5], eud = round(r$eud[k, nb[1:5]], 2),
                 size = pts$size[nb[1:5]], half_sum = h[k] + h[nb[1:5]],
                 lsd = round(r$lsd[k, nb[1:5]], 1)), row.names = FALSE)

dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
file <- file.path(out_dir, paste0(pts$name, "-lsd.png"))
png(file, width = 1200, height = 560, res = 110)
pal <- hcl.colors(64, "viridis")
lsd_k <- r$lsd[k, nb]
col_nb <- pal[cut(lsd_k, 64, labels = FALSE)]
cex_of <- function(s) 0.5 + 2 * (s - min(pts$size)) / diff(range(pts$size))
layout(matrix(1:2, 1), widths = c(1, 1.1))

par(mar = c(4, 4, 3, 1))
zoom <- pts$radius * 1.6
plot(x, y, asp = 1, type = "n", xlab = sprintf("x (%s)", pts$at), ylab = sprintf("y (%s)", pts$at),
     xlim = x[k] + c(-zoom, zoom), ylim = y[k] + c(-zoom, zoom),
     main = sprintf("%s near point %d", pts$what, k))
symbols(x[k], y[k], circles = pts$radius, inches = FALSE, add = TRUE, fg = "grey60", lty = 2)
points(x, y, pch = 1, col = "grey60", cex = cex_of(pts$size))
points(x[nb], y[nb], pch = 21, bg = col_nb, col = "grey20", cex = cex_of(pts$size[nb]))
points(x[k], y[k], pch = 4, col = "#D55E00", cex = 2, lwd = 3)
mtext(sprintf("symbol size: %s; colour: lsd to point %d, as on the right; circle: %g %s",
              pts$size_is, k, pts$radius, pts$at), side = 3, line = 0.2, cex = 0.75)

par(mar = c(4, 4.5, 3, 1))
plot(r$eud[k, nb], lsd_k, pch = 21, bg = col_nb, col = "grey20", cex = cex_of(pts$size[nb]),
     xlim = c(0, pts$radius), ylim = c(0, max(lsd_k) * 1.05), xaxs = "i", yaxs = "i",
     xlab = sprintf("eud to point %d (%s)", k, pts$at),
     ylab = sprintf("lsd to point %d (%s x %s)", k, pts$at, pts$per),
     main = sprintf("lsd = eud x (h[%d] + h[j])", k))
mtext(sprintf("h = %s / 2, so each neighbour lies on a line through 0", pts$size_is),
      side = 3, line = 0.2, cex = 0.75)
# The extreme slopes: the largest and the smallest neighbour.
ends <- rev(range(pts$size[nb]))
for (e in 1:2) abline(0, h[k] + ends[e] * 0.5, lty = e + 1, col = "grey30")
legend("topleft", lty = 2:3, col = "grey30", bty = "n", cex = 0.8,
       legend = sprintf("slope (%g + %g) / 2: the %s neighbour", pts$size[k], ends,
                        c("largest", "smallest")))
invisible(dev.off())
cat(sprintf("\nwrote %s\n", file))
