# Installs the named R packages that this R cannot load. As root on Debian,
# Debian's r-cran-* builds come first, system-wide through apt-get: they
# install in seconds, and sf's system libraries come with them.
# VEMBRALE_NO_APT=1 skips apt-get. What is still missing then comes from
# CRAN, into the library given by R_LIBS. Fails if any is missing afterwards.
# With --optional, packages that cannot be installed are reported and
# skipped instead (the tests that need them then skip, and say so).
args <- commandArgs(TRUE)
optional <- "--optional" %in% args
pkgs <- setdiff(args, "--optional")
can_load <- function(p) vapply(p, requireNamespace, logical(1), quietly = TRUE)
missing <- pkgs[!can_load(pkgs)]

is_root <- .Platform$OS.type == "unix" && identical(system2("id", "-u", stdout = TRUE), "0")
no_apt <- !Sys.getenv("VEMBRALE_NO_APT") %in% c("", "0")
if (length(missing) && is_root && no_apt) {
  message("VEMBRALE_NO_APT is set: not installing Debian packages with apt-get")
}
if (length(missing) && is_root && !no_apt && nzchar(Sys.which("apt-get"))) {
  debs <- paste0("r-cran-", tolower(missing))
  known <- vapply(debs, function(d) {
    out <- suppressWarnings(system2("apt-cache", c("policy", d), stdout = TRUE, stderr = FALSE))
    any(grepl("Candidate: [0-9]", out))
  }, logical(1))
  if (any(known)) {
    message("installing from Debian: ", paste(debs[known], collapse = ", "))
    system2("apt-get", c("install", "-y", "-qq", "--no-install-recommends", debs[known]),
            env = "DEBIAN_FRONTEND=noninteractive", stdout = FALSE)
  }
  missing <- missing[!vapply(missing, function(p) {
    system2(file.path(R.home("bin"), "Rscript"),
            c("-e", shQuote(sprintf("quit(status = !requireNamespace('%s', quietly = TRUE))", p)))) == 0
  }, logical(1))]
}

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
  if (!optional) quit(status = 1)
}
