# The benchmark: lspairdist() and lspairdistla() against the floor, the zero
# fill, peers and plain R. It writes data only, as CSV files in bench/data/;
# bench/render.R makes bench/results.md and bench/scaling.png from them.
# bench/README.md gives the method and what each file holds.
#
#   make bench        everything (this script, then bench/render.R)
#   make bench-quick  the short sweep and its verdicts         (--quick)
#   make bench-cores  the short sweep on each core in turn     (--cores)
#
# Run from the repository root, with R started as the Makefile starts it
# (--min-vsize), so that no garbage collection falls inside a timed call.
# For a trial run: BENCH_N (comma-separated counts of the main table),
# BENCH_SWEEP=quick or none (the sweep's counts), BENCH_SWEEP_N (counts of
# any sweep, comma-separated), BENCH_COLD_PROCESSES
# (processes per cold call, 7), BENCH_CORES (cores for --cores, 12,13,14),
# BENCH_PRETOUCH=0 (no pre-touch) and BENCH_FRESH=0 (malloc as it is).

options(warn = 1)
args <- commandArgs(TRUE)
mode <- if ("--quick" %in% args) "quick" else if ("--cores" %in% args) "cores" else
  if ("--child" %in% args) "child" else "full"
if (!requireNamespace("bench", quietly = TRUE)) {
  stop("the benchmark needs the bench package: run `make bench-deps`", call. = FALSE)
}
have <- function(pkg) requireNamespace(pkg, quietly = TRUE)
library(vembrale)
# Byte-compiling a candidate's closure on its first call would allocate
# inside the timing.
invisible(compiler::enableJIT(0))
source("bench/timing.R")
source("bench/goals.R")
fill_limits_so <- load_fill_limits()
reported_at_start <- reported_kib()
data_dir <- "bench/data"
dir.create(data_dir, showWarnings = FALSE)
write_data <- function(d, name) {
  utils::write.csv(d, file.path(data_dir, name), row.names = FALSE)
  message("wrote ", file.path(data_dir, name))
}

# The largest result any timed call of this mode makes, in MiB, against the
# heap trigger R keeps after gc().
check_vsize <- function(max_n) {
  need <- 16 * max_n^2 / 2^20
  if (vsize_trigger_mb() < 1.05 * need) {
    warning(sprintf(paste("R's vector heap trigger is %.0f MiB, under the %.0f MiB of the largest",
                          "result: collections will fall inside timed calls. Start R with",
                          "--min-vsize=12000M (make does)."), vsize_trigger_mb(), need),
            call. = FALSE)
  }
}

# Facts about this run, one row per key, kept per part in
# bench/data/machine.csv.
affinity <- function() {
  st <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  sub("^Cpus_allowed_list:\\s*", "", grep("^Cpus_allowed_list", st, value = TRUE))
}
record_machine <- function(part, extra = list()) {
  cpu <- tryCatch(grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1],
                  error = function(e) NA_character_)
  thp <- tryCatch(readLines("/sys/kernel/mm/transparent_hugepage/enabled"),
                  error = function(e) NA_character_)
  git <- tryCatch(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE, stderr = FALSE),
                  error = function(e) NA_character_)
  advice <- .Call(fill$page_advice, 1000L)
  facts <- c(list(date = format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
                  cpu = trimws(sub(".*: ", "", cpu)), cores = parallel::detectCores(),
                  affinity = affinity(), r = R.version.string,
                  vembrale = as.character(utils::packageVersion("vembrale")),
                  commit = if (length(git)) git[1] else NA_character_,
                  vsize_trigger_mib = vsize_trigger_mb(),
                  transparent_hugepage = thp,
                  madvise_hugepage = advice[1], madvise_populate_write = advice[2],
                  pretouch = pretouch_on(),
                  fresh_from_mib = if (isTRUE(fill$fresh)) fresh_from_bytes / 2^20 else NA,
                  page_reporting_delay_ms = read_reporting("page_reporting_delay_ms"),
                  page_reporting_max_waiting_mib = read_reporting("max_waiting_mib"),
                  reported_mib_during_run = (reported_kib() - reported_at_start) / 1024),
             extra)
  rows <- data.frame(part = part, key = names(facts),
                     value = vapply(facts, function(v) paste(v, collapse = " "), ""))
  file <- file.path(data_dir, "machine.csv")
  if (file.exists(file)) {
    old <- utils::read.csv(file, colClasses = "character")
    rows <- rbind(old[old$part != part, ], rows)
  }
  write_data(rows, "machine.csv")
}

# ---- make bench-quick, and one core's share of make bench-cores ------------
if (mode %in% c("quick", "child")) {
  check_vsize(max(sweep_counts(quick = TRUE)))
  d <- run_sweep(quick = TRUE, file = if (mode == "child") args[match("--child", args) + 1L])
  if (mode == "child") {
    quit(status = 0)
  }
  write_data(d, "quick.csv")
  record_machine("quick")
  fr <- floor_ratios(d)
  print(format(fr[c("n", "kind", "floor_ms", routines)], digits = 3), row.names = FALSE)
  cat("\n")
  print_goals(goal_table(d))
  quit(status = 0)
}

# ---- make bench-cores -------------------------------------------------------
if (mode == "cores") {
  cores <- strsplit(Sys.getenv("BENCH_CORES", "12,13,14"), ",")[[1]]
  if (!nzchar(Sys.which("taskset"))) stop("make bench-cores needs taskset", call. = FALSE)
  vsize <- grep("^--min-vsize", commandArgs(FALSE), value = TRUE)
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- list()
  for (core in cores) {
    file <- tempfile(fileext = ".csv")
    message("core ", core, ": the quick sweep")
    rc <- system2("taskset", c("-c", core, rscript, vsize, "bench/run.R", "--child", file))
    if (rc != 0) stop("the sweep on core ", core, " failed", call. = FALSE)
    d <- utils::read.csv(file)
    out[[core]] <- cbind(core = core, d)
  }
  d <- do.call(rbind, out)
  write_data(d, "cores.csv")
  record_machine("cores", list(cores_timed = paste(cores, collapse = ",")))
  print(format(core_table(d), digits = 3), row.names = FALSE)
  cat("\n")
  g <- goal_table(d[d$core == cores[1], ], cores = d)
  print_goals(g[grepl("core", g$goal), ])
  quit(status = 0)
}

# ---- make bench -------------------------------------------------------------
ns <- as.integer(strsplit(Sys.getenv("BENCH_N", "10,100,500,1000,2000,4000,10000,20000"), ",")[[1]])
rounds_for <- function(n) if (n <= 1000) 31L else if (n <= 2000) 21L else if (n <= 4000) 11L else 5L
peer_max_n <- 10000L   # peers and plain R build several n x n matrices; stop there
check_vsize(max(ns, if (Sys.getenv("BENCH_SWEEP") != "none") sweep_counts()))

euclid_only <- list(
  `fields::rdist` = if (have("fields")) function(p) fields::rdist(p$xy),
  `Rfast::Dist` = if (have("Rfast")) function(p) Rfast::Dist(p$xy),
  `parallelDist::parDist` = if (have("parallelDist")) function(p) as.matrix(parallelDist::parDist(p$xy)),
  `stats::dist` = function(p) as.matrix(stats::dist(p$xy))
)
euclid_only <- euclid_only[!vapply(euclid_only, is.null, logical(1))]
for (pkg in c("fields", "Rfast", "parallelDist")) {
  if (!have(pkg)) message("skipping ", pkg, ": not installed (make bench-deps installs it)")
}

# dist() and parDist() return the lower triangle, and most of a user's time
# to get a matrix goes into the as.matrix() that follows; they are also timed
# apart, as.matrix() on a triangle made beforehand.
split_steps <- list(
  `parDist()` = if (have("parallelDist")) function(p) parallelDist::parDist(p$xy),
  `as.matrix(parDist)` = if (have("parallelDist")) function(p) as.matrix(p$par_triangle),
  `dist()` = function(p) stats::dist(p$xy),
  `as.matrix(dist)` = function(p) as.matrix(p$triangle)
)
split_steps <- split_steps[!vapply(split_steps, is.null, logical(1))]

candidates <- function(n, p) {
  own <- c(own_candidates(n, p), list(
    `zero fill` = function() .Call(fill$fill_huge, n),
    `matrix(0) x 2` = function() list(matrix(0, n, n), matrix(0, n, n)),
    `plain C loop` = function() .Call(fill$plain_loop, p$x, p$y, p$size)))
  if (n > peer_max_n) return(own)
  plain_r <- function() {
    d <- as.matrix(stats::dist(p$xy))
    dimnames(d) <- NULL
    h <- p$size * 0.5
    list(lsd = outer(h, h, "+") * d, eud = d)
  }
  peers <- lapply(c(euclid_only, split_steps), function(f) function() f(p))
  c(own, list(`plain R (dist, outer)` = plain_r), peers)
}

# Each peer's Euclidean matrix against lspairdist's, before any timing.
agreement <- function(n, p, ours) {
  out <- list()
  for (name in names(euclid_only)) {
    m <- euclid_only[[name]](p)
    dimnames(m) <- NULL
    rel <- max(abs(m - ours$eud) / pmax(ours$eud, 1e-300))
    if (!isTRUE(all.equal(m, ours$eud, tolerance = 1e-12, check.attributes = FALSE))) {
      stop(sprintf("%s disagrees with lspairdist at n = %d", name, n), call. = FALSE)
    }
    out[[name]] <- data.frame(n = n, peer = name, identical = identical(m, ours$eud),
                              max_rel_diff = rel)
  }
  do.call(rbind, out)
}

calls <- list()
agree <- list()
memory <- list()
for (n in ns) {
  p <- make_points(n)
  ours <- lspairdist(p$x, p$y, p$size)
  stopifnot(identical(.Call(fill$plain_loop, p$x, p$y, p$size), ours))
  if (n <= peer_max_n) {
    agree[[length(agree) + 1L]] <- agreement(n, p, ours)
    p$triangle <- stats::dist(p$xy)
    if (have("parallelDist")) p$par_triangle <- parallelDist::parDist(p$xy)
  }
  rm(ours)
  m <- bench::mark(lspairdist(p$x, p$y, p$size), iterations = 1, check = FALSE)
  memory[[length(memory) + 1L]] <- data.frame(n = n, mem_alloc = as.numeric(m$mem_alloc),
                                              output_bytes = 16 * n^2 + 8 * n)
  rm(m)
  d <- time_rounds(candidates(n, p), rounds_for(n), n)
  med <- tapply(d$seconds, d$candidate, median)
  message(sprintf("n = %5d: lspairdist %.4f s, %.2f times the floor", n, med[["lspairdist"]],
                  med[["lspairdist"]] / med[["floor"]]))
  calls[[length(calls) + 1L]] <- d
  rm(p)
}
write_data(do.call(rbind, calls), "calls.csv")
write_data(do.call(rbind, agree), "agreement.csv")
write_data(do.call(rbind, memory), "memory.csv")

# Per-call overhead at n = 10: the R function against the bare .Call, in ten
# rounds of 20,000 calls each, the two taking turns to go first.
x10 <- runif(10); y10 <- runif(10); s10 <- runif(10)
overhead <- list()
for (r in 1:10) {
  exprs <- list(`lspairdist()` = quote(lspairdist(x10, y10, s10)),
                `.Call` = quote(.Call("lspairdist", x10, y10, s10, PACKAGE = "vembrale")))
  if (r %% 2L == 0L) exprs <- rev(exprs)
  m <- bench::mark(exprs = exprs, iterations = 20000, check = TRUE, filter_gc = TRUE)
  overhead[[r]] <- data.frame(round = r, candidate = names(exprs), median_seconds = as.numeric(m$median))
}
write_data(do.call(rbind, overhead), "overhead.csv")

source("bench/cold.R")
cold <- cold_table(c(4000L, 10000L), processes = as.integer(Sys.getenv("BENCH_COLD_PROCESSES", "7")),
                   so = fill_limits_so)
write_data(cold, "cold.csv")
record_machine("bench", list(tbb_threads = if (have("RcppParallel")) RcppParallel::defaultNumThreads() else NA))

sweep_mode <- Sys.getenv("BENCH_SWEEP", "full")
if (sweep_mode != "none") {
  run_sweep(quick = sweep_mode == "quick", file = file.path(data_dir, "sweep.csv"))
  message("wrote ", file.path(data_dir, "sweep.csv"))
}
