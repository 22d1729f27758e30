# Times two builds of the compiled routines side by side in one R process:
#   Rscript bench/compare-builds.R OLD.so NEW.so [n,n,...] [rounds]
# Each .so is copied under its own name and loaded; rounds interleave the two
# builds and both routines in a fresh random order, with gc() outside the
# timing, and the table gives medians and the ratio new / old. The package's
# own matrices are freed before the next call, as in bench/run.R.
args <- commandArgs(TRUE)
stopifnot(length(args) >= 2)
ns <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(4000L, 10000L)
rounds <- if (length(args) >= 4) as.integer(args[4]) else 9L
dlls <- list()
for (k in 1:2) {
  so <- file.path(tempdir(), sprintf("build%d%s", k, .Platform$dynlib.ext))
  file.copy(args[k], so, overwrite = TRUE)
  dlls[[k]] <- dyn.load(so)
}
routine <- function(k, name) getNativeSymbolInfo(name, dlls[[k]])$address
out <- NULL
for (n in ns) {
  set.seed(n)
  x <- runif(n, -100, 100); y <- runif(n, -100, 100); s <- rexp(n)
  cand <- list()
  for (name in c("lspairdist", "lspairdistla")) for (k in 1:2) {
    cand[[sprintf("%s %s", name, c("old", "new")[k])]] <- local({
      f <- routine(k, name); function() .Call(f, x, y, s)
    })
  }
  stopifnot(identical(cand[[1]](), cand[[2]]()), identical(cand[[3]](), cand[[4]]()))
  secs <- matrix(NA_real_, rounds, length(cand), dimnames = list(NULL, names(cand)))
  for (r in seq_len(rounds)) for (k in sample(length(cand))) {
    # Memory the size of the result is written and freed first, so that no
    # call pays for the host supplying pages again (as bench/run.R does).
    warm <- list(matrix(0, n, n), matrix(0, n, n)); rm(warm)
    invisible(gc(full = TRUE))
    t0 <- proc.time()[["elapsed"]]
    res <- cand[[k]]()
    secs[r, k] <- proc.time()[["elapsed"]] - t0
    rm(res)
  }
  med <- apply(secs, 2, median)
  for (name in c("lspairdist", "lspairdistla")) {
    o <- med[[paste(name, "old")]]; w <- med[[paste(name, "new")]]
    out <- rbind(out, data.frame(n = n, routine = name, old_ms = 1e3 * o, new_ms = 1e3 * w,
                                 ratio = w / o))
  }
}
print(out, digits = 3, row.names = FALSE)
