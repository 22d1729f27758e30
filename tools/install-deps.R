# Installs the named R packages that this R cannot load into the library
# given by R_LIBS, from CRAN. Fails if any is still missing afterwards.
pkgs <- commandArgs(TRUE)
missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  lib <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]][1]
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  # R drops a library folder that did not exist when it started.
  .libPaths(c(lib, .libPaths()))
  # fs, which testthat needs, otherwise wants the system's libuv headers.
  if (!nzchar(Sys.getenv("USE_BUNDLED_LIBUV"))) Sys.setenv(USE_BUNDLED_LIBUV = "1")
  message("installing into ", lib, ": ", paste(missing, collapse = ", "))
  utils::install.packages(missing, lib = lib, repos = c(CRAN = "https://cloud.r-project.org"),
                          Ncpus = max(1L, parallel::detectCores() - 1L))
}
# Checked in a fresh R: this one may hold older versions of their
# dependencies, loaded by the first check, that the new packages cannot use.
loads <- function(pkg) {
  code <- sprintf("quit(status = !requireNamespace('%s', quietly = TRUE))", pkg)
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code))) == 0
}
still <- pkgs[!vapply(pkgs, loads, logical(1))]
if (length(still)) {
  message("could not install: ", paste(still, collapse = ", "))
  quit(status = 1)
}
