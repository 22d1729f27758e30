# Two builds of the compiled routines side by side in one R process:
#
#   Rscript --min-vsize=12000M bench/compare-builds.R BASE NEW [n,n,...] [rounds] [out.csv]
#
# BASE and NEW are each a built vembrale shared library, or a git revision,
# which is built here from `git archive` into a temporary library. `make
# bench-builds` compares main's build with this tree's at n <= 1,000 and
# writes bench/data/builds.csv. The rounds interleave both builds and both
# routines in a fresh random order (bench/timing.R); short calls are timed
# in runs of many, so that a timing lasts about a millisecond.
args <- commandArgs(TRUE)
if (length(args) < 2) stop("usage: compare-builds.R BASE NEW [n,n,...] [rounds] [out.csv]", call. = FALSE)
ns <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(10L, 100L, 500L, 1000L)
rounds <- if (length(args) >= 4) as.integer(args[4]) else 31L
out_csv <- if (length(args) >= 5) args[5] else NA_character_
invisible(compiler::enableJIT(0))
source("bench/timing.R")
load_fill_limits()

# A shared library for `what`: the file itself, or a build of a revision.
build_of <- function(what) {
  if (file.exists(what) && !dir.exists(what)) return(what)
  src <- tempfile("src-")
  lib <- tempfile("lib-")
  dir.create(src)
  dir.create(lib)
  rc <- system(sprintf("git archive %s | tar -x -C %s", shQuote(what), shQuote(src)))
  if (rc != 0) stop("cannot read revision ", what, call. = FALSE)
  rc <- system2(file.path(R.home("bin"), "R"),
                c("CMD", "INSTALL", "--no-multiarch", "--no-test-load", paste0("--library=", shQuote(lib)),
                  shQuote(src)), stdout = FALSE, stderr = FALSE)
  if (rc != 0) stop("cannot build revision ", what, call. = FALSE)
  file.path(lib, "vembrale", "libs", paste0("vembrale", .Platform$dynlib.ext))
}
# A revision is named with its commit, which stays when the branch moves; a
# built library, as make bench-builds passes it, is this tree's.
label <- function(what) {
  rev <- if (file.exists(what)) "HEAD" else what
  hash <- system2("git", c("rev-parse", "--short", shQuote(rev)), stdout = TRUE)
  if (file.exists(what)) sprintf("this tree (%s)", hash) else sprintf("%s (%s)", what, hash)
}
refs <- c(base = args[1], new = args[2])
dlls <- list()
for (b in names(refs)) {
  so <- file.path(tempdir(), sprintf("vembrale_%s%s", b, .Platform$dynlib.ext))
  file.copy(build_of(refs[[b]]), so, overwrite = TRUE)
  dlls[[b]] <- dyn.load(so)
}

out <- list()
for (n in ns) {
  p <- make_points(n)
  cand <- list()
  for (name in c("lspairdist", "lspairdistla")) for (b in names(dlls)) {
    cand[[paste(name, b)]] <- local({
      f <- getNativeSymbolInfo(name, dlls[[b]])
      function() .Call(f, p$x, p$y, p$size)
    })
  }
  stopifnot(identical(cand[[1]](), cand[[2]]()), identical(cand[[3]](), cand[[4]]()))
  first <- bench::hires_time()
  cand[[1]]()
  reps <- max(1L, as.integer(1e-3 / max(1e-7, as.numeric(bench::hires_time() - first))))
  d <- time_rounds(cand, rounds, n, reps = reps)
  d$routine <- sub(" .*", "", d$candidate)
  d$build <- sub(".* ", "", d$candidate)
  d$calls_per_timing <- reps
  d$base_ref <- label(refs[["base"]])
  d$new_ref <- label(refs[["new"]])
  out[[length(out) + 1L]] <- d[c("n", "routine", "build", "round", "order", "seconds", "gc_seconds",
                                 "calls_per_timing", "base_ref", "new_ref")]
  med <- tapply(d$seconds, d$candidate, median)
  for (name in c("lspairdist", "lspairdistla")) {
    message(sprintf("n = %5d, %s: base %s s, new %s s, new / base %.3f", n, name,
                    format(med[[paste(name, "base")]], digits = 3),
                    format(med[[paste(name, "new")]], digits = 3),
                    med[[paste(name, "new")]] / med[[paste(name, "base")]]))
  }
}
d <- do.call(rbind, out)
if (!is.na(out_csv)) {
  utils::write.csv(d, out_csv, row.names = FALSE)
  message("wrote ", out_csv)
}
