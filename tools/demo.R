# The main job on real points with meaningful sizes: the 584 longleaf pines
# of spatstat.data::longleaf, positions in metres and stem diameters at breast
# height in cm. For each tree, the sum of its size-weighted distances to the
# trees within 10 m: high where big stems stand close together. Falls back to
# the 1,000 earthquakes of datasets::quakes when spatstat.data is missing.
# Writes man/figures/longleaf-lsd.png.
library(vembrale)
timed <- function(f) {
  times <- vapply(1:20, function(i) system.time(f())[["elapsed"]], numeric(1))
  sprintf("median %.2f ms over %d calls", 1000 * median(times), length(times))
}

if (requireNamespace("spatstat.data", quietly = TRUE)) {
  data("longleaf", package = "spatstat.data", envir = environment())
  r <- lspairdist(longleaf)           # sizes: the marks, diameters in cm
  near <- r$eud > 0 & r$eud <= 10
  crowding <- rowSums(r$lsd * near)   # m x cm, summed over neighbours
  cat(sprintf("%d longleaf pines: two %d x %d matrices (%.1f MB); one call: %s\n\n",
              longleaf$n, longleaf$n, longleaf$n, 16 * longleaf$n^2 / 1e6,
              timed(function() lspairdist(longleaf))))
  cat("eud, distance in m (first 5 trees):\n")
  print(round(r$eud[1:5, 1:5], 2))
  cat("\nlsd, distance x mean diameter, in m x cm (first 5 trees):\n")
  print(round(r$lsd[1:5, 1:5], 1))
  cat("\nSummed lsd to the trees within 10 m, in m x cm:\n")
  print(summary(crowding))
  top <- order(crowding, decreasing = TRUE)[1:3]
  cat(sprintf("Most crowded: tree %d (%.1f cm) with %d neighbours within 10 m, sum %.0f\n",
              top, longleaf$marks[top], rowSums(near)[top], crowding[top]), sep = "")

  dir.create("man/figures", showWarnings = FALSE, recursive = TRUE)
  png("man/figures/longleaf-lsd.png", width = 760, height = 700, res = 110)
  pal <- hcl.colors(64, "viridis")
  bin <- cut(crowding, 64, labels = FALSE)
  par(mar = c(4, 4, 3, 6.5), xpd = NA)
  plot(longleaf$x, longleaf$y, asp = 1, pch = 21, bg = pal[bin], col = "grey25",
       cex = 0.4 + longleaf$marks / 25, xlab = "x (m)", ylab = "y (m)",
       main = "Longleaf pines: summed lsd to the trees within 10 m")
  legend_y <- seq(40, 160, length.out = 64)
  rect(212, legend_y[-64], 220, legend_y[-1], col = pal[-64], border = NA)
  text(222, range(legend_y), sprintf("%.0f", range(crowding)), adj = 0, cex = 0.8)
  text(216, 172, "m x cm", cex = 0.8)
  text(211, 25, "symbol size:\nstem diameter", adj = 0, cex = 0.7)
  dev.off()
  cat("\nwrote man/figures/longleaf-lsd.png\n")
} else {
  cat("spatstat.data is not installed; using datasets::quakes instead\n")
  q <- datasets::quakes
  r <- lspairdist(q$long, q$lat, q$mag)
  cat(sprintf("%d earthquakes off Fiji: two %d x %d matrices (%.1f MB); one call: %s\n\n",
              nrow(q), nrow(q), nrow(q), 16 * nrow(q)^2 / 1e6,
              timed(function() lspairdist(q$long, q$lat, q$mag))))
  cat("eud, distance in degrees (first 5 x 5):\n")
  print(round(r$eud[1:5, 1:5], 3))
  cat("\nlsd, distance x mean magnitude (first 5 x 5):\n")
  print(round(r$lsd[1:5, 1:5], 3))
}
