# What every timed part of the benchmark shares: the reference calls built
# from bench/helpers/fill_limits.c, the points, and the interleaved rounds.
# Sourced by bench/run.R and bench/compare-builds.R; bench/README.md gives
# the method.

# Builds bench/helpers/fill_limits.c outside the tree and loads it. The
# routines are looked up once, into `fill`: a .Call by name searches every
# loaded library, which costs more than a small call itself.
fill <- new.env()
load_fill_limits <- function() {
  dir <- file.path(tempdir(), "vembrale-bench")
  dir.create(dir, showWarnings = FALSE)
  src <- file.path(dir, "fill_limits.c")
  file.copy("bench/helpers/fill_limits.c", src, overwrite = TRUE)
  so <- file.path(dir, paste0("fill_limits", .Platform$dynlib.ext))
  rc <- system2(file.path(R.home("bin"), "R"),
                c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)), stdout = FALSE)
  if (rc != 0) stop("could not build bench/helpers/fill_limits.c", call. = FALSE)
  dll <- dyn.load(so)
  for (f in c("fill_floor", "fill_huge", "page_advice", "plain_loop", "fresh_from")) {
    assign(f, getNativeSymbolInfo(f, dll), envir = fill)
  }
  fill$fresh <- fresh_memory_on() && .Call(fill$fresh_from, fresh_from_bytes)
  invisible(so)
}

# Every block of this many bytes or more is mapped afresh (fresh_from() in
# fill_limits.c), so that every result from n = 1,024 up, the floor's too,
# starts on fresh pages, as a first call's does, instead of on memory malloc
# kept from an earlier call at some counts and not at others. Blocks under
# it stay in malloc's heap, and only those: a peer's larger blocks there
# (dist()'s 16 MB triangle at n = 2,000) would leave free space that the
# next result is served from.
# BENCH_FRESH=0 leaves malloc as it is.
fresh_from_bytes <- 8L * 2L^20L
fresh_memory_on <- function() Sys.getenv("BENCH_FRESH", "1") != "0"

# The balloon device's free page reporting, where the machine has it
# (bench/hold-reporting.sh): its settings, and the KiB reported so far.
reporting_dir <- "/sys/module/page_reporting/parameters"
read_reporting <- function(key) {
  v <- suppressWarnings(tryCatch(readLines(file.path(reporting_dir, key), n = 1L),
                                 error = function(e) NA_character_))
  if (length(v)) v else NA_character_
}
reported_kib <- function() as.numeric(read_reporting("reported_kib"))

make_points <- function(n) {
  set.seed(n)
  x <- runif(n, -100, 100)
  y <- runif(n, -100, 100)
  list(x = x, y = y, size = rexp(n), xy = cbind(x, y))
}

# Writes and drops two n x n matrices, so that the next call finds memory
# the virtual machine's host still backs; the gc() that follows frees them.
pretouch <- function(n) invisible(.Call(fill$fill_huge, n))

pretouch_on <- function() Sys.getenv("BENCH_PRETOUCH", "1") != "0"
# Below this, each matrix is under malloc's largest mmap threshold (32 MiB),
# so freed memory mostly stays in the process and is reused as it is.
pretouch_from <- 2000L

# A garbage collection inside a timed call would be timed with it. R is
# started with --min-vsize (see the Makefile), so that gc() leaves the
# trigger high enough for the next result; this is the trigger in MiB.
vsize_trigger_mb <- function() gc()[2, 4]

# `rounds` rounds of the named zero-argument functions in `cand`, each round
# in a fresh random order; `n` is the count of each candidate's result,
# recycled, so that one set of rounds can interleave several counts. Before
# each call: the pre-touch for counts of `pretouch_from` and up, and a gc(),
# both outside the timing. That gc() need not be a full one: the last result
# and the pre-touch are young, and a young-generation collection frees them
# at a small part of a full one's cost; one full gc() comes before the
# rounds. One warm-up call of each candidate comes first, untimed, where it
# is cheap (R's first call of a function can allocate; run.R also turns the
# JIT off). One row per call: its count, seconds and the seconds gc.time()
# counted during it (0 when no collection ran). With `reps` above 1, each
# timing is of that many calls in a row, divided by it, for calls too short
# to time one at a time.
# From `full_gc_from` up, a result that survived a collection the pre-touch
# ran (outside the timing) would be old, and only a full gc() frees it.
full_gc_from <- 10000L
time_rounds <- function(cand, rounds, n, reps = 1L) {
  n <- rep_len(n, length(cand))
  gc.time(TRUE)
  invisible(gc(full = TRUE))
  for (k in which(n < 2000)) {
    res <- cand[[k]]()
    rm(res)
  }
  out <- vector("list", rounds * length(cand))
  i <- 0L
  for (r in seq_len(rounds)) {
    ord <- sample(length(cand))
    for (k in seq_along(ord)) {
      nk <- n[ord[k]]
      if (nk >= pretouch_from && pretouch_on()) pretouch(nk)
      invisible(gc(full = nk >= full_gc_from))
      g0 <- gc.time()[[3]]
      t0 <- bench::hires_time()
      f <- cand[[ord[k]]]
      for (q in seq_len(reps)) res <- f()
      t1 <- bench::hires_time()
      g1 <- gc.time()[[3]]
      rm(res)
      i <- i + 1L
      out[[i]] <- data.frame(n = nk, candidate = names(cand)[ord[k]], round = r, order = k,
                             seconds = as.numeric(t1 - t0) / reps, gc_seconds = g1 - g0)
    }
  }
  do.call(rbind, out)
}

# The floor, and lspairdist and lspairdistla (attached) on the points of n.
own_candidates <- function(n, p) {
  list(lspairdist = function() lspairdist(p$x, p$y, p$size),
       lspairdistla = function() lspairdistla(p$x, p$y, p$size),
       floor = function() .Call(fill$fill_floor, n))
}

# The counts of the sweep: every multiple of 512 from 2,000 to 20,000 with
# its neighbours one and two either side, and every round thousand. The quick
# sweep keeps the multiples next to 2,000, 4,000, 6,000 and 10,000. For a
# trial run, BENCH_SWEEP_N gives the counts of either.
sweep_counts <- function(quick = FALSE) {
  trial <- Sys.getenv("BENCH_SWEEP_N")
  if (nzchar(trial)) return(as.integer(strsplit(trial, ",")[[1]]))
  mult <- 512L * (4L:39L)
  thousands <- 1000L * (2L:20L)
  if (quick) {
    mult <- c(2048L, 4096L, 6144L, 10240L)
    thousands <- c(2000L, 4000L, 6000L, 10000L)
  }
  sort(unique(c(thousands, as.vector(outer(-2:2, mult, "+")))))
}

# Rounds per count. The pass is slow by a third or more for spells of a few
# seconds (bench/README.md), so a median wants at least five.
sweep_rounds <- function(quick = FALSE) {
  if (quick) 7L else 5L
}

# The sweep's counts in groups timed together: each round thousand with the
# multiples of 512 nearest to it and their neighbours. The pass is fast or
# slow by a fifth in spells of a few seconds, whichever count it runs, so
# counts timed one after the other can meet different spells; counts that
# are compared with each other take turns in the same rounds instead.
sweep_groups <- function(counts) {
  split(counts, as.integer(round(counts / 1000) * 1000))
}

# One sweep: lspairdist, lspairdistla and the floor at every count, a group
# of counts at a time. With a `file`, the rows so far are written there
# after each group, so that a run cut short leaves what it measured.
run_sweep <- function(quick = FALSE, label = if (quick) "quick" else "sweep", file = NULL) {
  out <- list()
  for (ns in sweep_groups(sweep_counts(quick))) {
    cand <- list()
    at <- integer()
    for (n in ns) {
      own <- own_candidates(n, make_points(n))
      cand <- c(cand, own)
      at <- c(at, rep(n, length(own)))
    }
    d <- time_rounds(cand, sweep_rounds(quick), at)
    for (n in ns) {
      med <- tapply(d$seconds[d$n == n], d$candidate[d$n == n], median)
      message(sprintf("%s n = %5d: lspairdist %.2f, lspairdistla %.2f times the floor (%.1f ms)",
                      label, n, med[["lspairdist"]] / med[["floor"]],
                      med[["lspairdistla"]] / med[["floor"]], 1e3 * med[["floor"]]))
    }
    out[[length(out) + 1L]] <- d
    if (!is.null(file)) utils::write.csv(do.call(rbind, out), file, row.names = FALSE)
  }
  do.call(rbind, out)
}
