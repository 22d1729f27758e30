# Benchmark of lspairdist() against fill limits, peers and plain R.
#
# Run from the repository root with `make bench`. Writes bench/results.md,
# then bench/scaling.png from its tables (bench/plot.R). For a trial run:
# BENCH_N (the counts, comma-separated), BENCH_SWEEP=quick (the short sweep)
# and BENCH_COLD_PROCESSES (processes per cold call, 7 by default). Every
# candidate runs in this one R process; the rounds interleave the candidates
# in a fresh random order, with gc() outside the timed region, and the tables
# quote medians over the rounds.
#
# On a virtual machine, memory that the guest freed may have been handed back
# to the host, and its next first write then costs about twice as much. So
# before each timed call, outside the timing, the same amount of memory as
# the two result matrices is written and freed, for every candidate alike:
# each call starts from memory the host still backs, as on real hardware.

options(warn = 1)
quick <- "--quick" %in% commandArgs(TRUE)
lib <- Sys.getenv("R_LIBS", ".lib")
repos <- c(CRAN = "https://cloud.r-project.org")

have <- function(pkg) requireNamespace(pkg, quietly = TRUE)
for (pkg in if (quick) "bench" else c("bench", "fields", "Rfast", "parallelDist")) {
  if (!have(pkg)) {
    message("installing ", pkg, " into ", lib)
    try(utils::install.packages(pkg, lib = lib, repos = repos, quiet = TRUE))
  }
  if (!have(pkg)) message("skipping ", pkg, ": it could not be installed")
}
if (!have("bench")) stop("bench is needed to run the benchmark", call. = FALSE)
library(vembrale)

# The reference fills and the plain loop, built outside the package.
helper_dir <- file.path(tempdir(), "vembrale-bench")
dir.create(helper_dir, showWarnings = FALSE)
invisible(file.copy("bench/helpers/fill_limits.c", helper_dir, overwrite = TRUE))
so <- file.path(helper_dir, paste0("fill_limits", .Platform$dynlib.ext))
rc <- system2(file.path(R.home("bin"), "R"),
              c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(helper_dir, "fill_limits.c"))),
              stdout = FALSE)
if (rc != 0) stop("could not build bench/helpers/fill_limits.c", call. = FALSE)
dyn.load(so)

# Writes and drops two n x n matrices; the gc() that follows frees them.
warm_memory <- function(n) invisible(.Call("fill_huge", n))

source("bench/sweep.R")
if (quick) {
  # make bench-quick: the cliff sweep alone, with fewer n and rounds.
  tab <- sweep_ratios(quick = TRUE)
  writeLines(c(sweep_markdown(tab), "", sweep_verdict(tab)))
  quit(status = 0)
}

ns <- as.integer(strsplit(Sys.getenv("BENCH_N", "10,100,500,1000,2000,4000,10000,20000"), ",")[[1]])
rounds_for <- function(n) if (n <= 1000) 31L else if (n <= 4000) 21L else if (n <= 10000) 9L else 5L
peer_max_n <- 10000L   # peers and plain R build several n x n matrices; stop there

euclid_only <- list(
  `fields::rdist` = if (have("fields")) function(p) fields::rdist(p$xy),
  `Rfast::Dist` = if (have("Rfast")) function(p) Rfast::Dist(p$xy),
  `parallelDist::parDist` = if (have("parallelDist")) function(p) as.matrix(parallelDist::parDist(p$xy)),
  `stats::dist` = function(p) as.matrix(stats::dist(p$xy))
)
euclid_only <- euclid_only[!vapply(euclid_only, is.null, logical(1))]

# dist() and parDist() return the lower triangle; most of the time a user
# spends to get a matrix goes into the as.matrix() that follows. They are
# timed apart: the triangle alone, and as.matrix() of a triangle made
# beforehand. The two medians add up to the user's call.
split_steps <- list(
  `parDist()` = if (have("parallelDist")) function(p) parallelDist::parDist(p$xy),
  `as.matrix(parDist)` = if (have("parallelDist")) function(p) as.matrix(p$par_triangle),
  `dist()` = function(p) stats::dist(p$xy),
  `as.matrix(dist)` = function(p) as.matrix(p$triangle)
)
split_steps <- split_steps[!vapply(split_steps, is.null, logical(1))]

# How many n x n matrices each candidate returns, for the time per matrix.
matrices_made <- function(name) {
  if (name %in% c("lspairdist", "lspairdistla", "fill: matrix(0) x 2", "fill: huge pages",
                  "plain C loop", "plain R (dist, outer)")) 2 else 1
}

candidates <- function(n) {
  own <- list(
    lspairdist = function(p) lspairdist(p$x, p$y, p$size),
    lspairdistla = function(p) lspairdistla(p$x, p$y, p$size),
    `fill: matrix(0) x 2` = function(p) list(matrix(0, n, n), matrix(0, n, n)),
    `fill: huge pages` = function(p) .Call("fill_huge", n),
    `plain C loop` = function(p) .Call("plain_loop", p$x, p$y, p$size)
  )
  if (n > peer_max_n) return(own)
  c(own,
    list(`plain R (dist, outer)` = function(p) {
      d <- as.matrix(stats::dist(p$xy))
      dimnames(d) <- NULL
      h <- p$size * 0.5
      list(lsd = outer(h, h, "+") * d, eud = d)
    }),
    euclid_only, split_steps)
}

make_points <- function(n) {
  set.seed(n)
  x <- runif(n, -100, 100)
  y <- runif(n, -100, 100)
  list(x = x, y = y, size = rexp(n), xy = cbind(x, y))
}

# Each peer's Euclidean matrix must match ours before it is timed.
agreement <- function(n, p, ours) {
  out <- list()
  for (name in names(euclid_only)) {
    m <- euclid_only[[name]](p)
    dimnames(m) <- NULL
    rel <- max(abs(m - ours$eud) / pmax(ours$eud, 1e-300))
    if (!isTRUE(all.equal(m, ours$eud, tolerance = 1e-12, check.attributes = FALSE))) {
      stop(sprintf("%s disagrees with lspairdist at n = %d", name, n), call. = FALSE)
    }
    out[[name]] <- if (identical(m, ours$eud)) "bit-identical" else sprintf("max rel. diff %.1e", rel)
  }
  out
}

timings <- list()
best <- list()
agree <- list()
memory <- list()
for (n in ns) {
  p <- make_points(n)
  cand <- candidates(n)
  ours <- lspairdist(p$x, p$y, p$size)
  plain <- .Call("plain_loop", p$x, p$y, p$size)
  stopifnot(identical(plain, ours))
  if (n <= peer_max_n) {
    agree[[as.character(n)]] <- agreement(n, p, ours)
    p$triangle <- stats::dist(p$xy)
    if (have("parallelDist")) p$par_triangle <- parallelDist::parDist(p$xy)
  }
  rm(ours, plain)
  memory[[as.character(n)]] <- bench::mark(lspairdist(p$x, p$y, p$size),
                                           iterations = 1, check = FALSE)$mem_alloc
  secs <- matrix(NA_real_, rounds_for(n), length(cand), dimnames = list(NULL, names(cand)))
  for (r in seq_len(nrow(secs))) {
    for (k in sample(length(cand))) {
      if (n >= 500) warm_memory(n)
      invisible(gc(full = TRUE))
      t0 <- bench::hires_time()
      res <- cand[[k]](p)
      secs[r, k] <- bench::hires_time() - t0
      rm(res)
    }
  }
  timings[[as.character(n)]] <- apply(secs, 2, median)
  best[[as.character(n)]] <- apply(secs, 2, min)
  message(sprintf("n = %5d: lspairdist %.4f s, huge-page fill %.4f s", n,
                  timings[[as.character(n)]][["lspairdist"]],
                  timings[[as.character(n)]][["fill: huge pages"]]))
}

# Per-call overhead on tiny input: the R function against the bare .Call.
x10 <- runif(10); y10 <- runif(10); s10 <- runif(10)
# Ten rounds of 20,000 calls each, the two taking turns to go first, so that
# a slow spell of the machine does not fall on one of them only; the figure
# is the median over the rounds of each round's median.
tiny_round <- function(r_first) {
  tiny <- if (r_first) {
    bench::mark(`lspairdist()` = lspairdist(x10, y10, s10),
                `.Call` = .Call("lspairdist", x10, y10, s10, PACKAGE = "vembrale"),
                iterations = 20000, check = TRUE, filter_gc = TRUE)
  } else {
    bench::mark(`.Call` = .Call("lspairdist", x10, y10, s10, PACKAGE = "vembrale"),
                `lspairdist()` = lspairdist(x10, y10, s10),
                iterations = 20000, check = TRUE, filter_gc = TRUE)
  }
  setNames(as.numeric(tiny$median), as.character(tiny$expression))[c("lspairdist()", ".Call")]
}
tiny_rounds <- vapply(rep(c(TRUE, FALSE), 5), tiny_round, numeric(2))
tiny_med <- apply(tiny_rounds, 1, median)

sweep <- sweep_ratios(quick = Sys.getenv("BENCH_SWEEP") == "quick")

source("bench/cold.R")
cold <- cold_table(c(4000L, 10000L), processes = as.integer(Sys.getenv("BENCH_COLD_PROCESSES", "7")))

# ---- bench/results.md -----------------------------------------------------
fmt_s <- function(s) ifelse(is.na(s), "", ifelse(s < 1e-3, sprintf("%.1f µs", s * 1e6),
                     ifelse(s < 1, sprintf("%.2f ms", s * 1e3), sprintf("%.3f s", s))))
all_names <- unique(unlist(lapply(timings, names)))
tab <- t(vapply(timings, function(t) t[all_names], numeric(length(all_names))))
colnames(tab) <- all_names

md <- c("# Benchmark results", "",
        sprintf("Made by `make bench` on %s: %s, %d cores, R %s. One R process; candidates interleaved in a fresh random order each round, `gc()` outside the timing. Before each timed call, memory the size of the two result matrices is written and freed (pre-touched), so that the call does not pay for the virtual machine's host supplying pages again; on this machine that works for only about half of the calls, so the tables give medians and the fastest round.",
                format(Sys.Date()), trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
                parallel::detectCores(), getRversion()),
        "", "## Median time per call", "",
        paste0("| n | ", paste(all_names, collapse = " | "), " |"),
        paste0("|---:|", paste(rep("---:", length(all_names)), collapse = "|"), "|"))
for (i in seq_len(nrow(tab))) {
  md <- c(md, paste0("| ", rownames(tab)[i], " | ", paste(fmt_s(tab[i, ]), collapse = " | "), " |"))
}

best_tab <- t(vapply(best, function(t) t[all_names], numeric(length(all_names))))
colnames(best_tab) <- all_names
ratio_table <- function(m) {
  out <- c(paste0("| n | ", paste(setdiff(all_names, "lspairdist"), collapse = " | "), " |"),
           paste0("|---:|", paste(rep("---:", length(all_names) - 1), collapse = "|"), "|"))
  for (i in seq_len(nrow(m))) {
    r <- m[i, "lspairdist"] / m[i, setdiff(all_names, "lspairdist")]
    out <- c(out, paste0("| ", rownames(m)[i], " | ",
                         paste(ifelse(is.na(r), "", sprintf("%.2f", r)), collapse = " | "), " |"))
  }
  out
}
md <- c(md, "", "## lspairdist against the others", "",
        "Median time of `lspairdist` divided by the other's (below 1: `lspairdist` is faster). The peers build only the Euclidean matrix; `lspairdist` builds both.", "",
        ratio_table(tab),
        "", "The same ratios for the fastest of the rounds:", "",
        ratio_table(best_tab))

per_n2 <- tab[, "lspairdist"] / as.numeric(rownames(tab))^2
flat <- per_n2[as.numeric(names(per_n2)) >= 500]
fill_n2 <- tab[, "fill: huge pages"] / as.numeric(rownames(tab))^2
fill_flat <- fill_n2[names(flat)]
md <- c(md, "", "## Scaling", "",
        "Time per cell pair, n = 500 and up, relative to its median over those n. The huge-page fill's own figures show what fresh memory alone costs at each n:", "",
        "| n | lspairdist, ns per n² | relative | huge-page fill, ns per n² | relative |",
        "|---:|---:|---:|---:|---:|",
        sprintf("| %s | %.3f | %.2f | %.3f | %.2f |", names(flat), flat * 1e9,
                flat / median(flat), fill_flat * 1e9, fill_flat / median(fill_flat)))

# Time per matrix: each candidate's median divided by the matrices it
# returns; dist() and parDist() with the as.matrix() that makes a matrix.
per_matrix <- function(n) {
  t <- tab[as.character(n), ]
  out <- t[!names(t) %in% names(split_steps)] / vapply(setdiff(names(t), names(split_steps)), matrices_made, 1)
  if (all(c("dist()", "as.matrix(dist)") %in% names(t))) {
    out[["stats::dist: dist() + as.matrix()"]] <- t[["dist()"]] + t[["as.matrix(dist)"]]
    out <- out[names(out) != "stats::dist"]
  }
  if (all(c("parDist()", "as.matrix(parDist)") %in% names(t))) {
    out[["parallelDist: parDist() + as.matrix()"]] <- t[["parDist()"]] + t[["as.matrix(parDist)"]]
    out <- out[names(out) != "parallelDist::parDist"]
  }
  out
}
pm_n <- intersect(c("4000", "10000"), rownames(tab))
if (length(pm_n)) {
  pm <- sapply(pm_n, function(n) per_matrix(as.numeric(n)), simplify = FALSE)
  pm_names <- unique(unlist(lapply(pm, names)))
  md <- c(md, "", "## Per matrix", "",
          "`lspairdist`, `lspairdistla`, the fills, the plain loop and plain R build two n × n matrices; the peers build one. Median time per matrix built:", "",
          paste0("| | matrices | ", paste(paste0("n = ", pm_n), collapse = " | "), " |"),
          paste0("|---|---:|", paste(rep("---:", length(pm_n)), collapse = "|"), "|"))
  for (nm in pm_names) {
    md <- c(md, paste0("| ", nm, " | ", if (grepl(": ", nm) && grepl("\\+", nm)) 1 else matrices_made(nm), " | ",
                       paste(vapply(pm, function(v) fmt_s(v[nm]), ""), collapse = " | "), " |"))
  }
}

split_n <- intersect(c("4000", "10000"), rownames(tab))
if (length(split_n) && "dist()" %in% colnames(tab)) {
  md <- c(md, "", "## dist and parDist, and their as.matrix", "",
          "`dist()` and `parDist()` return the lower triangle as a `dist` object; a matrix needs `as.matrix()` as well, timed here apart on a triangle made beforehand:", "",
          "| n | step | median | share of the total |", "|---:|---|---:|---:|")
  for (n in split_n) {
    for (pair in list(c("dist()", "as.matrix(dist)"), c("parDist()", "as.matrix(parDist)"))) {
      if (!all(pair %in% colnames(tab))) next
      tot <- sum(tab[n, pair])
      for (st in pair) md <- c(md, sprintf("| %s | %s | %s | %.0f%% |", n, st, fmt_s(tab[n, st]), 100 * tab[n, st] / tot))
    }
  }
}

cold_rows <- c(lspairdist = "lspairdist", `fields::rdist` = "fields::rdist",
               `list(matrix(0, n, n), matrix(0, n, n))` = "fill: matrix(0) x 2")
md <- c(md, "", "## Warm and cold", "",
        sprintf("Warm: the tables above, in one R process on pre-touched memory (median of the rounds; fastest round in brackets). Cold: one call in a fresh R process started with `Rscript -e`, the first and only call there, median of %d processes (range in brackets); the package is loaded and the points made before the clock starts.", cold$processes), "",
        "| call | n | warm | cold |", "|---|---:|---:|---:|")
for (nm in intersect(names(cold_rows), cold$calls)) {
  for (n in colnames(cold$median)) {
    w <- if (n %in% rownames(tab)) tab[n, cold_rows[[nm]]] else NA
    wb <- if (n %in% rownames(best_tab)) best_tab[n, cold_rows[[nm]]] else NA
    md <- c(md, sprintf("| `%s` | %s | %s (%s) | %s (%s – %s) |", nm, n, fmt_s(w), fmt_s(wb),
                        fmt_s(cold$median[nm, n]), fmt_s(cold$min[nm, n]), fmt_s(cold$max[nm, n])))
  }
}

if ("10000" %in% rownames(tab)) {
  md <- c(md, "", "## The two routines", "",
          sprintf("At n = 10,000, `lspairdistla` takes %.2f times as long as `lspairdist` (medians; %.2f for the fastest rounds).",
                  tab["10000", "lspairdistla"] / tab["10000", "lspairdist"],
                  best_tab["10000", "lspairdistla"] / best_tab["10000", "lspairdist"]))
}

md <- c(md, "", "## Memory", "",
        "`bench::mark` mem_alloc for one call of `lspairdist`, against the output itself (16·n² + 8·n bytes for the two matrices and the working copy of the sizes):", "",
        "| n | mem_alloc (bytes) | 16·n² + 8·n | excess |", "|---:|---:|---:|---:|")
for (n in names(memory)) {
  m <- as.numeric(memory[[n]])
  out <- 16 * as.numeric(n)^2 + 8 * as.numeric(n)
  md <- c(md, sprintf("| %s | %.0f | %.0f | %+.0f |", n, m, out, m - out))
}

md <- c(md, "", "## Cliff sweep", "",
        "Time of each routine divided by the time of the huge-page fill of the same two matrices, fastest round against fastest round (medians in the last column), in interleaved rounds, at multiples of 256 and 512, their neighbours and the nearest round thousands:", "",
        sweep_markdown(sweep), "", paste0("- ", sweep_verdict(sweep)))

md <- c(md, "", "## Overhead at n = 10", "",
        sprintf("`lspairdist()` %s against the bare `.Call` %s: ratio %.2f (medians over 10 rounds of 20,000 calls).",
                fmt_s(tiny_med[["lspairdist()"]]), fmt_s(tiny_med[[".Call"]]),
                tiny_med[["lspairdist()"]] / tiny_med[[".Call"]]))

md <- c(md, "", "## Agreement", "",
        "Each peer's Euclidean matrix against `lspairdist`'s, checked before timing:", "",
        paste0("| n | ", paste(names(euclid_only), collapse = " | "), " |"),
        paste0("|---:|", paste(rep("---", length(euclid_only)), collapse = "|"), "|"))
for (n in names(agree)) {
  md <- c(md, paste0("| ", n, " | ", paste(unlist(agree[[n]][names(euclid_only)]), collapse = " | "), " |"))
}
writeLines(md, "bench/results.md")

# ---- bench/scaling.png ----------------------------------------------------
source("bench/plot.R")
plot_scaling("bench/results.md", "bench/scaling.png")
message("wrote bench/results.md and bench/scaling.png")
