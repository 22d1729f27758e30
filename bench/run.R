# Benchmark of lspairdist() against fill limits, peers and plain R.
#
# Run from the repository root with `make bench`. Writes bench/results.md and
# bench/scaling.png. Every candidate runs in this one R process; the rounds
# interleave the candidates in a fresh random order, with gc() outside the
# timed region, and the tables quote medians over the rounds.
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
file.copy("bench/helpers/fill_limits.c", helper_dir, overwrite = TRUE)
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
    euclid_only)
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
  if (n <= peer_max_n) agree[[as.character(n)]] <- agreement(n, p, ours)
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

sweep <- sweep_ratios(quick = FALSE)

# ---- bench/results.md -----------------------------------------------------
fmt_s <- function(s) ifelse(is.na(s), "", ifelse(s < 1e-3, sprintf("%.1f µs", s * 1e6),
                     ifelse(s < 1, sprintf("%.2f ms", s * 1e3), sprintf("%.3f s", s))))
all_names <- unique(unlist(lapply(timings, names)))
tab <- t(vapply(timings, function(t) t[all_names], numeric(length(all_names))))
colnames(tab) <- all_names

md <- c("# Benchmark results", "",
        sprintf("Made by `make bench` on %s: %s, %d cores, R %s. One R process; medians over interleaved rounds. Before each timed call, memory the size of the two result matrices is written and freed, so that no call pays for the virtual machine's host supplying pages again.",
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

md <- c(md, "", "## Memory", "",
        "`bench::mark` mem_alloc for one call of `lspairdist`, against the output itself (16·n² + 8·n bytes for the two matrices and the working copy of the sizes):", "",
        "| n | mem_alloc (bytes) | 16·n² + 8·n | excess |", "|---:|---:|---:|---:|")
for (n in names(memory)) {
  m <- as.numeric(memory[[n]])
  out <- 16 * as.numeric(n)^2 + 8 * as.numeric(n)
  md <- c(md, sprintf("| %s | %.0f | %.0f | %+.0f |", n, m, out, m - out))
}

md <- c(md, "", "## Cliff sweep", "",
        "Median time of each routine divided by the median time of the huge-page fill of the same two matrices, in interleaved rounds, at multiples of 256 and 512, their neighbours and the nearest round thousands:", "",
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
png("bench/scaling.png", width = 900, height = 620, res = 110)
cols <- c("#1b9e77", "#66a61e", "#7570b3", "#e7298a", "#d95f02", "#a6761d",
          "#e6ab02", "#666666", "#1f78b4", "#b2df8a")[seq_along(all_names)]
nn <- as.numeric(rownames(tab))
par(mar = c(4.2, 4.2, 1, 1))
plot(range(nn), range(tab, na.rm = TRUE), log = "xy", type = "n",
     xlab = "n (points)", ylab = "median seconds per call")
for (k in seq_along(all_names)) {
  ok <- !is.na(tab[, k])
  lines(nn[ok], tab[ok, k], col = cols[k], lwd = if (all_names[k] == "lspairdist") 3 else 1.5)
  points(nn[ok], tab[ok, k], col = cols[k], pch = 19, cex = 0.6)
}
legend("topleft", legend = all_names, col = cols, lwd = 2, bty = "n", cex = 0.8)
dev.off()
message("wrote bench/results.md and bench/scaling.png")
