# bench/results.md and bench/scaling.png from bench/data/*.csv, without
# timing anything: `Rscript bench/render.R` (make bench-render). A file that
# is missing leaves its section out. bench/README.md says what each holds.

source("bench/goals.R")
data_dir <- "bench/data"
read_data <- function(name) {
  file <- file.path(data_dir, name)
  if (file.exists(file)) utils::read.csv(file, check.names = FALSE, stringsAsFactors = FALSE)
}
calls <- read_data("calls.csv")
sweep_d <- read_data("sweep.csv")
quick <- read_data("quick.csv")
cores <- read_data("cores.csv")
builds <- read_data("builds.csv")
cold <- read_data("cold.csv")
memory <- read_data("memory.csv")
overhead <- read_data("overhead.csv")
agree <- read_data("agreement.csv")
near <- read_data("near.csv")
machine <- read_data("machine.csv")
if (is.null(calls) && is.null(sweep_d) && is.null(quick)) stop("no data in ", data_dir, call. = FALSE)

fmt_s <- function(s) ifelse(is.na(s), "", ifelse(s < 1e-3, sprintf("%.1f µs", s * 1e6),
                     ifelse(s < 1, sprintf("%.2f ms", s * 1e3), sprintf("%.3f s", s))))
fmt_n <- function(n) format(n, big.mark = ",", scientific = FALSE, trim = TRUE)
fmt_r <- function(r, digits = 2) ifelse(is.na(r), "", formatC(r, format = "f", digits = digits))

# A markdown table from a data frame of strings; columns named in `left`
# are left-aligned, the rest right-aligned.
md_table <- function(df, left = character()) {
  align <- ifelse(names(df) %in% left, "---", "---:")
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(align, collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
fact <- function(part, key) {
  if (is.null(machine)) return(NA_character_)
  v <- machine$value[machine$part == part & machine$key == key]
  if (length(v)) v[1] else NA_character_
}

md <- c("# Benchmark results", "",
        "Written by `bench/render.R` from the files in `bench/data/`; the method, and what each file holds, are in [README.md](README.md). Every ratio is of medians over interleaved rounds in one R process, against the floor: two fresh n × n matrices faulted in as huge pages with one call each, then written with non-temporal stores.")

# Where and when each part ran, and the collections inside timed calls.
timed <- list(`make bench, main table` = calls, `make bench, sweep` = sweep_d,
              `make bench-quick` = quick, `make bench-cores` = cores)
timed <- timed[!vapply(timed, is.null, logical(1))]
part_of <- c(`make bench, main table` = "bench", `make bench, sweep` = "bench",
             `make bench-quick` = "quick", `make bench-cores` = "cores")
runs <- data.frame(
  part = names(timed),
  date = vapply(names(timed), function(p) fact(part_of[[p]], "date"), ""),
  commit = vapply(names(timed), function(p) fact(part_of[[p]], "commit"), ""),
  cores = vapply(names(timed), function(p) {
    if (p == "make bench-cores") paste("each of", fact("cores", "cores_timed"))
    else fact(part_of[[p]], "affinity")
  }, ""),
  `heap trigger (MiB)` = vapply(names(timed), function(p) fact(part_of[[p]], "vsize_trigger_mib"), ""),
  `timed calls` = vapply(timed, nrow, 1),
  `with a collection` = vapply(timed, function(d) sum(d$gc_seconds > 0), 1),
  `gc seconds in them` = vapply(timed, function(d) sprintf("%.3f", sum(d$gc_seconds)), ""),
  `memory reported to the host (MiB)` = vapply(names(timed), function(p) {
    v <- fact(part_of[[p]], "reported_mib_during_run")
    if (is.na(v) || v == "NA") "" else sprintf("%.0f", as.numeric(v))
  }, ""),
  check.names = FALSE)
first <- machine$part[1]
md <- c(md, "", sprintf("Machine: %s, %s cores, %s; transparent huge pages `%s`; `madvise` of huge pages and of populate-write returned %s and %s (0 is success).",
                        fact(first, "cpu"), fact(first, "cores"), fact(first, "r"),
                        fact(first, "transparent_hugepage"), fact(first, "madvise_hugepage"),
                        fact(first, "madvise_populate_write")),
        "", "Each part's run, and the garbage collections that `gc.time()` saw inside its timed calls:", "",
        md_table(runs, c("part", "date", "commit", "cores")))

goals <- goal_table(if (!is.null(sweep_d)) sweep_d else quick,
                    builds = builds, cores = cores)
md <- c(md, "", "## Goals", "",
        sprintf("From %s.", if (!is.null(sweep_d)) "the sweep of `make bench`" else "the quick sweep"), "",
        md_table(data.frame(goal = goals$goal, `worst at` = goals$where,
                            measured = fmt_r(goals$measured), limit = fmt_r(goals$limit),
                            verdict = goals$verdict, check.names = FALSE),
                 c("goal", "worst at", "verdict")))

# ---- the main table ---------------------------------------------------------
# How many n x n matrices a candidate returns, for the time per matrix.
two_matrices <- c("lspairdist", "lspairdistla", "floor", "zero fill", "matrix(0) x 2",
                  "plain C loop", "plain R (dist, outer)")
split_steps <- c("parDist()", "as.matrix(parDist)", "dist()", "as.matrix(dist)")
if (!is.null(calls)) {
  s <- summarise_rounds(calls)
  known <- c(two_matrices, "fields::rdist", "Rfast::Dist", "parallelDist::parDist", "stats::dist",
             split_steps)
  cand <- c(intersect(known, calls$candidate), setdiff(unique(calls$candidate), known))
  wide <- function(what) {
    m <- tapply(s[[what]], list(s$n, factor(s$candidate, cand)), identity)
    m[order(as.numeric(rownames(m))), , drop = FALSE]
  }
  med <- wide("median")
  best <- wide("min")
  rounds <- tapply(s$rounds, s$n, max)
  md <- c(md, "", "## Median time per call", "",
          paste0("Rounds: ", paste(sprintf("%s at n = %s", rounds, fmt_n(as.numeric(names(rounds)))),
                                   collapse = ", "), "."), "",
          md_table(data.frame(n = fmt_n(as.numeric(rownames(med))), apply(med, 2, fmt_s),
                              check.names = FALSE)))
  ratio_md <- function(m) {
    r <- m / m[, "floor"]
    md_table(data.frame(n = fmt_n(as.numeric(rownames(m))), apply(r[, colnames(r) != "floor", drop = FALSE], 2, fmt_r),
                        check.names = FALSE))
  }
  md <- c(md, "", "## Against the floor", "",
          "Each candidate's median over the floor's (above 1: slower than the floor). The peers build only the Euclidean matrix; `lspairdist` builds both. `zero fill` is the same two matrices zeroed with `memset`, faulted in page by page.", "",
          ratio_md(med), "", "The same for the fastest round of each:", "", ratio_md(best))

  pm_n <- intersect(c("4000", "10000"), rownames(med))
  if (length(pm_n)) {
    per <- lapply(pm_n, function(n) {
      t <- med[n, ]
      out <- t[!names(t) %in% split_steps & !is.na(t)]
      out <- out / ifelse(names(out) %in% two_matrices, 2, 1)
      if (all(c("dist()", "as.matrix(dist)") %in% names(t))) {
        out[["stats::dist: dist() + as.matrix()"]] <- t[["dist()"]] + t[["as.matrix(dist)"]]
      }
      if (all(c("parDist()", "as.matrix(parDist)") %in% names(t))) {
        out[["parallelDist: parDist() + as.matrix()"]] <- t[["parDist()"]] + t[["as.matrix(parDist)"]]
      }
      out[!names(out) %in% c("stats::dist", "parallelDist::parDist")]
    })
    nm <- unique(unlist(lapply(per, names)))
    tab <- data.frame(candidate = nm, matrices = ifelse(nm %in% two_matrices, 2, 1), check.names = FALSE)
    for (k in seq_along(pm_n)) tab[[paste("n =", fmt_n(as.numeric(pm_n[k])))]] <- fmt_s(per[[k]][nm])
    md <- c(md, "", "## Per matrix", "",
            "Median time per n × n matrix built:", "", md_table(tab, "candidate"))
  }

  if (length(pm_n) && all(c("dist()", "as.matrix(dist)") %in% colnames(med))) {
    rows <- list()
    for (n in pm_n) for (pair in list(c("dist()", "as.matrix(dist)"), c("parDist()", "as.matrix(parDist)"))) {
      if (!all(pair %in% colnames(med))) next
      tot <- sum(med[n, pair])
      rows[[length(rows) + 1L]] <- data.frame(n = fmt_n(as.numeric(n)), step = pair, median = fmt_s(med[n, pair]),
                                              `share of the total` = sprintf("%.0f%%", 100 * med[n, pair] / tot),
                                              check.names = FALSE)
    }
    md <- c(md, "", "## dist and parDist, and their as.matrix", "",
            "`dist()` and `parDist()` return the lower triangle; a matrix needs `as.matrix()` as well, timed here on a triangle made beforehand. `parDist()` runs on the threads of the cores the run was given.", "",
            md_table(do.call(rbind, rows), "step"))
  }

  if ("10000" %in% rownames(med)) {
    md <- c(md, "", "## The two routines", "",
            sprintf("At n = 10,000, `lspairdistla` takes %.2f times as long as `lspairdist` (medians; %.2f for the fastest rounds).",
                    med["10000", "lspairdistla"] / med["10000", "lspairdist"],
                    best["10000", "lspairdistla"] / best["10000", "lspairdist"]))
  }
}

if (!is.null(cold)) {
  cs <- summarise_rounds(transform(cold, candidate = call), c("candidate", "n"))
  maxs <- tapply(cold$seconds, list(cold$call, cold$n), max)
  warm <- function(cand, n) {
    if (is.null(calls) || !as.character(n) %in% rownames(med) || !cand %in% colnames(med)) return("")
    fmt_s(med[as.character(n), cand])
  }
  tab <- data.frame(call = sprintf("`%s`", cs$candidate), n = fmt_n(cs$n),
                    warm = mapply(warm, cs$candidate, cs$n, USE.NAMES = FALSE),
                    `cold, median` = fmt_s(cs$median),
                    `cold, range` = paste(fmt_s(cs$min), "–", fmt_s(maxs[cbind(cs$candidate, as.character(cs$n))])),
                    check.names = FALSE)
  md <- c(md, "", "## Warm and cold", "",
          sprintf("Warm: the median time per call above. Cold: the first and only call in a fresh `Rscript -e` process with R's default heap, median of %d processes; the package is loaded and the points made before the clock starts.",
                  max(cold$process)), "",
          md_table(tab, "call"))
}

if (!is.null(memory)) {
  md <- c(md, "", "## Memory", "",
          "`bench::mark` mem_alloc for one call of `lspairdist`, against its output (two n × n matrices and the working copy of the sizes, 16·n² + 8·n bytes):", "",
          md_table(data.frame(n = fmt_n(memory$n), `mem_alloc (bytes)` = sprintf("%.0f", memory$mem_alloc),
                              `16·n² + 8·n` = sprintf("%.0f", memory$output_bytes),
                              excess = sprintf("%+.0f", memory$mem_alloc - memory$output_bytes),
                              check.names = FALSE)))
}

# ---- the sweeps ---------------------------------------------------------------
sweep_md <- function(d) {
  fr <- floor_ratios(d)
  md_table(data.frame(n = fmt_n(fr$n), kind = fr$kind, floor = sprintf("%.2f ms", fr$floor_ms),
                      `floor, ns per n²` = fmt_r(fr$floor_ns_per_n2, 3),
                      `lspairdist ÷ floor` = fmt_r(fr$lspairdist),
                      `lspairdistla ÷ floor` = fmt_r(fr$lspairdistla),
                      `fastest rounds: lspairdist, lspairdistla` =
                        paste0(fmt_r(fr$lspairdist_fastest), ", ", fmt_r(fr$lspairdistla_fastest)),
                      check.names = FALSE), "kind")
}
multiples_md <- function(d) {
  mr <- multiples_vs_round(floor_ratios(d))
  md_table(data.frame(n = fmt_n(mr$n), `round thousand` = fmt_n(mr$round),
                      lspairdist = fmt_r(mr$lspairdist, 3), lspairdistla = fmt_r(mr$lspairdistla, 3),
                      check.names = FALSE))
}
# The two routines run the same pass on the same points, so at one count
# their medians differ only by the spread of a median over the rounds.
same_pass_md <- function(d) {
  fr <- floor_ratios(d)
  a <- fr$lspairdist / fr$lspairdistla
  out <- pmax(a, 1 / a) > goal_limits$multiple_vs_round
  sprintf(paste("Both routines run the same pass, so their medians at one count differ only by",
                "the spread of a median over the rounds: `lspairdist` over `lspairdistla` ranged",
                "from %.2f to %.2f (median %.2f), and lay outside %.2f to %.2f at %d of %d counts."),
          min(a), max(a), median(a), 1 / goal_limits$multiple_vs_round,
          goal_limits$multiple_vs_round, sum(out), length(a))
}
kinds <- "`kind`: `512k` a multiple of 512, `512k±1` and `512k±2` its neighbours, `round` a round thousand."
if (!is.null(sweep_d)) {
  rounds <- range(summarise_rounds(sweep_d)$rounds)
  md <- c(md, "", "## Sweep", "",
          sprintf("Both routines and the floor at every count of the sweep, %s to %s rounds per count. %s",
                  rounds[1], rounds[2], kinds), "",
          sweep_md(sweep_d), "", "### Multiples of 512 against their round thousand", "",
          "Each multiple's ratio to the floor over that of its nearest round thousand:", "",
          multiples_md(sweep_d), "", same_pass_md(sweep_d))
}
if (!is.null(quick)) {
  md <- c(md, "", "## Quick sweep", "",
          sprintf("`make bench-quick`: %d counts, %d rounds each. %s", length(unique(quick$n)),
                  max(quick$round), kinds), "",
          sweep_md(quick), "", multiples_md(quick), "", same_pass_md(quick), "",
          md_table(with(goal_table(quick), data.frame(goal, `worst at` = where, measured = fmt_r(measured),
                                                     limit = fmt_r(limit), verdict, check.names = FALSE)),
                   c("goal", "worst at", "verdict")))
}
if (!is.null(cores)) {
  ct <- core_table(cores)
  md <- c(md, "", "## Per core", "",
          sprintf("`make bench-cores`: the quick sweep pinned with `taskset` to each of %d cores in turn, one process per core. The seconds are the sums over the sweep's counts of each candidate's median; `÷ median core` divides them by the median over the cores.",
                  nrow(ct)), "",
          md_table(data.frame(core = ct$core, lspairdist = sprintf("%.3f s", ct$lspairdist_s),
                              lspairdistla = sprintf("%.3f s", ct$lspairdistla_s),
                              floor = sprintf("%.3f s", ct$floor_s),
                              `routines ÷ median core` = fmt_r(ct$routines_vs_median, 3),
                              `floor ÷ median core` = fmt_r(ct$floor_vs_median, 3),
                              `worst single count ÷ median core` = fmt_r(ct$worst_n_vs_median, 3),
                              check.names = FALSE)))
}
if (!is.null(builds)) {
  b <- builds_table(builds)
  md <- c(md, "", "## Small counts: this build against the base", "",
          sprintf("`bench/compare-builds.R`: the bare `.Call` of this tree's build and of %s's, side by side in one process, %d rounds.",
                  attr(b, "base"), max(builds$round)), "",
          md_table(data.frame(n = fmt_n(b$n), routine = b$routine, base = fmt_s(b$base_ms / 1e3),
                              new = fmt_s(b$new_ms / 1e3), `new ÷ base` = fmt_r(b$ratio, 3),
                              check.names = FALSE), "routine"))
}
if (!is.null(near)) {
  md <- c(md, "", "## Pairs within a radius and cross matrices", "",
          "From `bench/near.R`; each ratio is to the reference candidate of its case.", "",
          md_table(data.frame(case = near$case, n = fmt_n(near$n), candidate = near$candidate,
                              median = fmt_s(near$median_ms / 1e3), ratio = fmt_r(near$ratio),
                              goal = near$goal, check.names = FALSE), c("case", "candidate", "goal")))
}
if (!is.null(overhead)) {
  o <- tapply(overhead$median_seconds, overhead$candidate, median)
  md <- c(md, "", "## Overhead at n = 10", "",
          sprintf("`lspairdist()` %s against the bare `.Call` %s: %.2f times (medians over %d rounds of 20,000 calls).",
                  fmt_s(o[["lspairdist()"]]), fmt_s(o[[".Call"]]), o[["lspairdist()"]] / o[[".Call"]],
                  max(overhead$round)))
}
if (!is.null(agree)) {
  md <- c(md, "", "## Agreement", "",
          "Each peer's Euclidean matrix against `lspairdist`'s, checked before timing:", "",
          md_table(data.frame(n = fmt_n(agree$n), peer = agree$peer,
                              result = ifelse(agree$identical, "bit-identical",
                                              sprintf("max rel. diff %.1e", agree$max_rel_diff))),
                   c("peer", "result")))
}
writeLines(md, "bench/results.md", useBytes = TRUE)

# ---- bench/scaling.png -----------------------------------------------------------
# Left: median seconds per call against n, log-log, one colour, marker and
# line type per candidate, labelled in the right margin. Right: both
# routines' ratio to the floor at each count of the sweep, with the goals.
# Okabe-Ito colours.
plot_scaling <- function(file = "bench/scaling.png") {
  okabe_ito <- c("#000000", "#E69F00", "#56B4E9", "#009E73", "#F0E442", "#0072B2",
                 "#D55E00", "#CC79A7", "#999999", "#882255")
  png(file, width = 1400, height = 680, res = 110)
  on.exit(dev.off())
  layout(matrix(1:2, 1), widths = c(1.3, 1))
  if (!is.null(calls)) {
    tab <- med[, !colnames(med) %in% split_steps, drop = FALSE]
    series <- colnames(tab)
    col <- okabe_ito[(seq_along(series) - 1) %% length(okabe_ito) + 1]
    pch <- c(19, 17, 15, 1, 2, 0, 5, 6, 4, 8, 3, 7)[seq_along(series)]
    lty <- rep(c(1, 2, 4, 3), length.out = length(series))
    text_col <- ifelse(col == "#F0E442", "#8a7d00", col)  # yellow text needs a darker shade
    nn <- as.numeric(rownames(tab))
    par(mar = c(4.2, 5.2, 2.2, 12.5))
    plot(range(nn), range(tab, na.rm = TRUE), log = "xy", type = "n", axes = FALSE,
         xlab = "n (points)", ylab = "", main = "Median time per call")
    y_at <- 10^(-6:2)
    axis(2, at = y_at, labels = c("1 µs", "10 µs", "0.1 ms", "1 ms", "10 ms", "0.1 s", "1 s", "10 s", "100 s"), las = 1)
    axis(1, at = nn, labels = fmt_n(nn))
    box()
    abline(h = y_at, v = nn, col = "grey90")
    ends <- numeric()
    last_n <- numeric()
    for (k in seq_along(series)) {
      ok <- !is.na(tab[, k])
      lines(nn[ok], tab[ok, k], col = col[k], lty = lty[k],
            lwd = if (series[k] %in% routines) 2.6 else 1.6)
      points(nn[ok], tab[ok, k], col = col[k], pch = pch[k], cex = 0.9)
      ends[k] <- tab[max(which(ok)), k]
      last_n[k] <- nn[max(which(ok))]
    }
    # Labels in the right margin at the height of each line's last point,
    # spread apart and kept inside the plot's height.
    usr <- par("usr")
    gap <- diff(usr[3:4]) / 22
    ly <- log10(ends)
    ord <- order(ly)
    pos <- ly[ord]
    for (q in seq_along(pos)[-1]) pos[q] <- max(pos[q], pos[q - 1] + gap)
    if (pos[length(pos)] > usr[4] - gap / 2) {
      pos[length(pos)] <- usr[4] - gap / 2
      for (q in rev(seq_along(pos))[-1]) pos[q] <- min(pos[q], pos[q + 1] - gap)
    }
    ly[ord] <- pos
    x_mark <- 10^(usr[2] + 0.03 * diff(usr[1:2]))
    x_text <- 10^(usr[2] + 0.05 * diff(usr[1:2]))
    for (k in seq_along(series)) {
      segments(last_n[k], ends[k], x_mark, 10^ly[k], col = col[k], xpd = TRUE, lty = 3)
      points(x_mark, 10^ly[k], pch = pch[k], col = col[k], xpd = TRUE)
      text(x_text, 10^ly[k], series[k], adj = 0, col = text_col[k], cex = 0.78, xpd = TRUE)
    }
  } else plot.new()
  sw <- if (!is.null(sweep_d)) sweep_d else quick
  if (!is.null(sw)) {
    fr <- floor_ratios(sw)
    par(mar = c(4.2, 4.4, 2.2, 1))
    top <- max(1.4, fr$lspairdist, fr$lspairdistla) * 1.03
    plot(range(fr$n), c(min(1, fr$lspairdist, fr$lspairdistla), top), type = "n", las = 1,
         xlab = "n (points)", ylab = "median time ÷ the floor's",
         main = "Against the floor, across the sweep")
    abline(h = c(goal_limits$at_4000_10000, goal_limits$sweep), col = "grey55", lty = 2)
    text(max(fr$n), goal_limits$sweep, "goal at every count", adj = c(1, -0.4), col = "grey40", cex = 0.75)
    text(max(fr$n), goal_limits$at_4000_10000, "goal at 4,000 and 10,000", adj = c(1, 1.4),
         col = "grey40", cex = 0.75)
    shape <- ifelse(fr$kind == "512k", 15, ifelse(fr$kind == "round", 1, 20))
    for (k in seq_along(routines)) {
      points(fr$n, fr[[routines[k]]], col = okabe_ito[k], pch = shape, cex = 0.8)
    }
    legend("topright", legend = c(routines, "multiple of 512", "one or two either side", "round thousand"),
           col = c(okabe_ito[1:2], "grey40", "grey40", "grey40"), pch = c(15, 15, 15, 20, 1),
           bty = "n", cex = 0.8)
  }
  invisible(file)
}
plot_scaling()
message("wrote bench/results.md and bench/scaling.png")
