# sp's points read back with readRDS() in an R that cannot load sp: a child
# R whose library holds vembrale alone. Their slots are read as they are,
# so nothing may ask for sp's classes, which would load and attach sp.

test_that("sp points are read without sp, and sp is not loaded", {
  skip_if_not_installed("sp")
  skip_on_os("windows")  # system2(env = ) sets variables on unix only
  dir <- withr::local_tempdir()
  lib <- file.path(dir, "lib")
  dir.create(lib)
  file.copy(find.package("vembrale"), lib, recursive = TRUE)
  xy <- cbind(c(0, 3, 0, 6), c(0, 4, 4, 8))
  frame <- data.frame(dbh = c(20, 40, 30, 10), row.names = c("a", "b", "c", "d"))
  with_crs <- function(proj) {
    sp::SpatialPointsDataFrame(xy, frame, proj4string = sp::CRS(proj))
  }
  objects <- list(points = sp::SpatialPoints(xy),
                  projected = with_crs("+proj=utm +zone=33 +datum=WGS84"),
                  longlat = with_crs("+proj=longlat +datum=WGS84"),
                  geocentric = with_crs("+proj=geocent +datum=WGS84"),
                  lines = sp::SpatialLines(list(sp::Lines(list(sp::Line(xy)), "a"))))
  saveRDS(objects, file.path(dir, "objects.rds"))
  writeLines(c(
    "library(vembrale)",
    "o <- readRDS('objects.rds')",
    "fails <- function(e) tryCatch({ e; NULL }, error = function(e) list(class(e), conditionMessage(e)))",
    "out <- list(",
    "  points = lspairdist(o$points, size = 2),",
    "  named = lspairdist(o$projected, size = 'dbh'),",
    "  marks_missing = fails(lspairdist(o$projected)),",
    "  near = lspairnearla(o$projected, size = 'dbh', radius = 5),",
    "  cross = lspaircross(o$points, size = 1, to = o$projected, to_size = 'dbh'),",
    "  longlat = fails(lspairdist(o$longlat, size = 1)),",
    "  geocentric = fails(lspairnear(o$geocentric, size = 1, radius = 1)),",
    "  lines = fails(lspairdist(o$lines, size = 1)),",
    "  as_size = fails(lspairdist(1:4, 1:4, o$points)),",
    "  as_radius = fails(lspairnear(1:4, 1:4, 1, radius = o$points)),",
    "  sp_found = nzchar(system.file(package = 'sp')),",
    "  sp_loaded = 'sp' %in% loadedNamespaces())",
    "saveRDS(out, 'out.rds')"), file.path(dir, "child.R"))
  nowhere <- file.path(dir, "none")
  status <- withr::with_dir(dir, system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", "child.R"), stdout = TRUE, stderr = TRUE,
    env = c(paste0("R_LIBS=", lib), paste0("R_LIBS_USER=", nowhere),
            paste0("R_LIBS_SITE=", nowhere))))
  out_file <- file.path(dir, "out.rds")
  expect_true(file.exists(out_file), label = paste(status, collapse = "\n"))
  skip_if_not(file.exists(out_file))
  out <- readRDS(out_file)
  expect_false(out$sp_loaded)
  dn <- list(rownames(frame), rownames(frame))
  expect_identical(out$points, lspairdist(xy[, 1], xy[, 2], 2))
  expect_identical(out$named, lapply(lspairdist(xy[, 1], xy[, 2], frame$dbh), `dimnames<-`, dn))
  expect_identical(out$near, lspairnearla(xy, size = frame$dbh, radius = 5))
  expect_identical(out$cross, lapply(lspaircross(xy, size = 1, to = xy, to_size = frame$dbh),
                                     `dimnames<-`, list(NULL, rownames(frame))))
  errors <- list(
    marks_missing = "`size` is missing.*`size = \"dbh\"`",
    longlat = "`x` has longitude/latitude coordinates",
    geocentric = "`x` has geocentric coordinates",
    lines = "`x` is an sp SpatialLines, but only SpatialPoints",
    as_size = "`size` must be a numeric vector .* not an S4 object of class \"SpatialPoints\"",
    as_radius = "`radius` must be one non-negative number, not an S4 object of class \"SpatialPoints\""
  )
  for (what in names(errors)) {
    e <- out[[what]]
    expect_identical(e[[1]], c("vembrale_error", "error", "condition"), label = what)
    expect_match(e[[2]], errors[[what]], label = what)
  }
  # Where sp sits in R's own library it cannot be hidden; it was not loaded.
  if (out$sp_found) skip("sp is in R's own library, so the child could find it")
})
