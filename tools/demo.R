# The main job on real points shipped with R: the 1,000 earthquakes of
# datasets::quakes, longitude and latitude as coordinates, magnitude as size.
library(vembrale)
q <- datasets::quakes
n <- nrow(q)
x <- q$long
y <- q$lat
size <- q$mag

times <- vapply(1:20, function(i) {
  system.time(lspairdist(x, y, size))[["elapsed"]]
}, numeric(1))
r <- lspairdist(x, y, size)
la <- lspairdistla(x, y, size)

cat(sprintf("%d earthquakes off Fiji: two %d x %d matrices (%.1f MB)\n\n",
            n, n, n, 2 * 8 * n^2 / 1e6))
cat("eud, Euclidean distance in degrees (first 5 x 5):\n")
print(round(r$eud[1:5, 1:5], 3))
cat("\nlsd, distance x (mag_i + mag_j) / 2 (first 5 x 5):\n")
print(round(r$lsd[1:5, 1:5], 3))
cat("\nlsd with half-extents sqrt(mag) / 2 (first 5 x 5):\n")
print(round(la$lsd[1:5, 1:5], 3))
cat(sprintf("\nOne call for all %d points: median %.2f ms over %d runs\n",
            n, 1000 * median(times), length(times)))
