# The page advice of the results (src/pages.cpp) as a plain session meets
# it: R's default heap, free page reporting as the machine has it, and calls
# spaced as a user makes them.
#
#   Rscript bench/pages.R                     the plain session
#   BENCH_HOLD_REPORTING=1 sh bench/hold-reporting.sh Rscript bench/pages.R
#                                             the same with reporting held
#   BENCH_PAGES_MODE=pretouched Rscript bench/pages.R
#                                             each call just after as much
#                                             memory was written and freed
#
# One library per advice is built from this tree with its own user Makevars
# (tools/makevars/pages-*.mk), and all of them are loaded into this one
# process beside fields::rdist. Each round times every advice and rdist at
# every n and every spacing once, in a fresh random order; the spacing is
# the pause between freeing the last result (a full gc()) and the call.
# Writes bench/data/pages-<mode>.csv, one row per call, and prints medians
# and 90th percentiles. BENCH_PAGES_N, BENCH_PAGES_ROUNDS, BENCH_PAGES_SPACING
# and BENCH_PAGES_ADVICE narrow it for a trial.
invisible(compiler::enableJIT(0))
env_list <- function(key, default) {
  v <- Sys.getenv(key)
  if (nzchar(v)) strsplit(v, ",")[[1]] else default
}
ns <- as.integer(env_list("BENCH_PAGES_N", c(2000, 3000, 4000, 10000)))
rounds <- as.integer(Sys.getenv("BENCH_PAGES_ROUNDS", "10"))
advice <- env_list("BENCH_PAGES_ADVICE", c("populate", "huge_populate", "huge_below", "none"))
mode <- Sys.getenv("BENCH_PAGES_MODE", "plain")
# Held where bench/hold-reporting.sh set the report delay to its day.
held <- isTRUE(suppressWarnings(as.numeric(tryCatch(
  readLines("/sys/module/page_reporting/parameters/page_reporting_delay_ms", 1L),
  error = function(e) NA)) >= 86400000))
if (held) mode <- "held"
spacing <- as.numeric(env_list("BENCH_PAGES_SPACING", if (mode == "pretouched") 0 else c(0, 1, 5)))
out_csv <- file.path("bench", "data", sprintf("pages-%s.csv", mode))
if (!requireNamespace("fields", quietly = TRUE)) stop("bench/pages.R needs fields", call. = FALSE)

build_advice <- function(a) {
  lib <- tempfile(paste0("lib-", a, "-"))
  dir.create(lib)
  mk <- normalizePath(file.path("tools", "makevars", sprintf("pages-%s.mk", a)))
  rc <- system2(file.path(R.home("bin"), "R"),
                c("CMD", "INSTALL", "--preclean", "--no-multiarch", "--no-test-load",
                  paste0("--library=", shQuote(lib)), "."),
                env = paste0("R_MAKEVARS_USER=", shQuote(mk)), stdout = FALSE, stderr = FALSE)
  unlink(Sys.glob(file.path("src", c("*.o", "*.so"))))
  if (rc != 0) stop("cannot build the advice ", a, call. = FALSE)
  so <- file.path(tempdir(), sprintf("vembrale_%s%s", a, .Platform$dynlib.ext))
  file.copy(file.path(lib, "vembrale", "libs", paste0("vembrale", .Platform$dynlib.ext)), so)
  getNativeSymbolInfo("lspairdist", dyn.load(so))
}
routines <- lapply(setNames(advice, advice), build_advice)

reported_kib <- function() {
  v <- suppressWarnings(tryCatch(readLines("/sys/module/page_reporting/parameters/reported_kib", 1L),
                                 error = function(e) NA_character_))
  as.numeric(if (length(v)) v else NA)
}

points <- lapply(setNames(ns, ns), function(n) {
  set.seed(n)
  x <- runif(n, -100, 100)
  y <- runif(n, -100, 100)
  list(x = x, y = y, size = rexp(n), xy = cbind(x, y))
})
for (p in points) {
  r <- lapply(routines, function(f) .Call(f, p$x, p$y, p$size))
  stopifnot(all(vapply(r, identical, TRUE, r[[1]])))
}
rm(r)
call_of <- function(cand, p) {
  if (cand == "fields::rdist") fields::rdist(p$xy) else .Call(routines[[cand]], p$x, p$y, p$size)
}

jobs <- expand.grid(candidate = c(advice, "fields::rdist"), n = ns, spacing = spacing,
                    stringsAsFactors = FALSE)
message(sprintf("pages: %s, %d rounds of %d calls, %s", mode, rounds, nrow(jobs),
                if (held) "reporting held" else "reporting as the machine has it"))
rows <- list()
for (round in seq_len(rounds)) {
  ord <- sample(nrow(jobs))
  for (k in seq_along(ord)) {
    j <- jobs[ord[k], ]
    p <- points[[as.character(j$n)]]
    if (mode == "pretouched") invisible(list(matrix(0, j$n, j$n), matrix(0, j$n, j$n)))
    invisible(gc(full = TRUE))
    if (j$spacing > 0) Sys.sleep(j$spacing)
    r0 <- reported_kib()
    g0 <- gc.time()[[3]]
    t0 <- bench::hires_time()
    res <- call_of(j$candidate, p)
    t1 <- bench::hires_time()
    g1 <- gc.time()[[3]]
    rm(res)
    rows[[length(rows) + 1L]] <- data.frame(
      mode = mode, n = j$n, candidate = j$candidate, spacing = j$spacing, round = round,
      order = k, seconds = as.numeric(t1 - t0), gc_seconds = g1 - g0,
      reported_mib = (reported_kib() - r0) / 1024)
  }
  d <- do.call(rbind, rows)
  utils::write.csv(d, out_csv, row.names = FALSE)
  message(sprintf("round %d of %d done", round, rounds))
}

p90 <- function(s) unname(stats::quantile(s, 0.9, type = 7))
summary_of <- function(d) {
  key <- interaction(d$n, d$candidate, drop = TRUE, sep = "|")
  s <- do.call(rbind, lapply(split(d, key), function(g) data.frame(
    n = g$n[1], candidate = g$candidate[1], median = median(g$seconds), p90 = p90(g$seconds))))
  ref <- s[s$candidate == "fields::rdist", ]
  s$median_rdist <- s$median / ref$median[match(s$n, ref$n)]
  s$p90_rdist <- s$p90 / ref$median[match(s$n, ref$n)]
  s$p90_rdist_p90 <- s$p90 / ref$p90[match(s$n, ref$n)]
  s[order(s$n, s$median), ]
}
print(summary_of(d), digits = 3, row.names = FALSE)
if (length(spacing) > 1) for (sp in spacing) {
  message(sprintf("spacing %g s:", sp))
  print(summary_of(d[d$spacing == sp, ]), digits = 3, row.names = FALSE)
}
message("wrote ", out_csv)
