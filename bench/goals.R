# The benchmark's goals, judged from the rows of bench/data/*.csv. Sourced
# by bench/run.R (the verdicts it prints) and bench/render.R (the tables).
# Every ratio is of medians over the rounds, measured side by side in one
# process; the reference is the floor (bench/helpers/fill_limits.c).

goal_limits <- list(at_4000_10000 = 1.15, sweep = 1.25, multiple_vs_round = 1.10,
                    small_vs_base = 1.05, core_vs_median = 1.30, floor_core_spread = 1.10)
routines <- c("lspairdist", "lspairdistla")

# Median and fastest round of each candidate at each n (and core).
summarise_rounds <- function(d, by = c("n", "candidate")) {
  key <- interaction(d[by], drop = TRUE, lex.order = TRUE)
  first <- !duplicated(key)
  out <- d[first, by, drop = FALSE]
  out$rounds <- as.vector(table(key)[as.character(key[first])])
  out$median <- as.vector(tapply(d$seconds, key, median)[as.character(key[first])])
  out$min <- as.vector(tapply(d$seconds, key, min)[as.character(key[first])])
  out[do.call(order, out[by]), , drop = FALSE]
}

# Where a count stands against the multiples of 512.
count_kind <- function(n) {
  off <- (n + 256L) %% 512L - 256L
  ifelse(off == 0L, "512k", ifelse(abs(off) <= 2L, sprintf("512k%+d", off),
         ifelse(n %% 1000L == 0L, "round", "")))
}

# One row per n: each routine's median over the floor's, and the floor.
floor_ratios <- function(d) {
  s <- summarise_rounds(d)
  at <- function(cand, what = "median") {
    v <- s[s$candidate == cand, ]
    setNames(v[[what]], v$n)
  }
  ns <- sort(unique(s$n))
  fl <- at("floor")[as.character(ns)]
  out <- data.frame(n = ns, kind = count_kind(ns), floor_ms = 1e3 * fl,
                    floor_ns_per_n2 = 1e9 * fl / ns^2)
  for (r in routines) {
    out[[r]] <- at(r)[as.character(ns)] / fl
    out[[paste0(r, "_fastest")]] <- at(r, "min")[as.character(ns)] / at("floor", "min")[as.character(ns)]
  }
  rownames(out) <- NULL
  out
}

# Each multiple of 512 that has its nearest round thousand in the sweep:
# the routines' floor ratios there over the round thousand's.
multiples_vs_round <- function(fr) {
  m <- fr[fr$kind == "512k", ]
  m$round <- as.integer(round(m$n / 1000) * 1000)
  m <- m[m$round %in% fr$n, ]
  out <- data.frame(n = m$n, round = m$round)
  for (r in routines) out[[r]] <- m[[r]] / fr[[r]][match(m$round, fr$n)]
  out
}

verdict <- function(value, limit) ifelse(is.na(value), "not measured", ifelse(value <= limit, "holds", "MISSED"))

worst <- function(tab, cols) {
  v <- as.matrix(tab[cols])
  k <- which(v == max(v), arr.ind = TRUE)[1, ]
  list(value = v[k[1], k[2]], n = tab$n[k[1]], routine = cols[k[2]])
}

# The goals table: goal, where it is worst, the measured figure, the limit
# and the verdict. `builds` (bench/data/builds.csv) and `cores`
# (bench/data/cores.csv) are optional.
goal_table <- function(sweep, builds = NULL, cores = NULL) {
  fr <- floor_ratios(sweep)
  rows <- list()
  add <- function(goal, where, value, limit) {
    rows[[length(rows) + 1L]] <<- data.frame(goal = goal, where = where, measured = value,
                                             limit = limit, verdict = verdict(value, limit))
  }
  for (n in c(4000L, 10000L)) {
    if (!n %in% fr$n) next
    w <- worst(fr[fr$n == n, ], routines)
    add(sprintf("n = %s, times the floor", format(n, big.mark = ",")), w$routine, w$value,
        goal_limits$at_4000_10000)
  }
  in_range <- fr[fr$n >= 2000 & fr$n <= 20000, ]
  if (nrow(in_range)) {
    w <- worst(in_range, routines)
    add(sprintf("every count %s-%s of the sweep (%d counts), times the floor",
                format(min(in_range$n), big.mark = ","), format(max(in_range$n), big.mark = ","),
                nrow(in_range)),
        sprintf("%s at n = %s", w$routine, format(w$n, big.mark = ",")), w$value, goal_limits$sweep)
    nb <- in_range[in_range$kind %in% c("512k-2", "512k-1", "512k+1", "512k+2"), ]
    if (nrow(nb)) {
      w <- worst(nb, routines)
      add(sprintf("the %d neighbours of multiples of 512 (one and two either side)", nrow(nb)),
          sprintf("%s at n = %s", w$routine, format(w$n, big.mark = ",")), w$value, goal_limits$sweep)
    }
  }
  mr <- multiples_vs_round(fr)
  if (nrow(mr)) {
    w <- worst(mr, routines)
    add(sprintf("multiples of 512 against their round thousand (%d multiples)", nrow(mr)),
        sprintf("%s at n = %s against %s", w$routine, format(w$n, big.mark = ","),
                format(mr$round[mr$n == w$n], big.mark = ",")), w$value, goal_limits$multiple_vs_round)
  }
  if (!is.null(builds)) {
    b <- builds_table(builds)
    w <- worst(b, "ratio")
    add(sprintf("n <= 1,000, this build against %s's", attr(b, "base")),
        sprintf("%s at n = %s", b$routine[which.max(b$ratio)], format(w$n, big.mark = ",")),
        w$value, goal_limits$small_vs_base)
  }
  if (!is.null(cores)) {
    ct <- core_table(cores)
    k <- which.max(ct$routines_vs_median)
    add(sprintf("each of %d cores against the median core (whole sweep)", nrow(ct)),
        sprintf("core %s", ct$core[k]), ct$routines_vs_median[k], goal_limits$core_vs_median)
    spread <- pmax(ct$floor_vs_median, 1 / ct$floor_vs_median)
    k <- which.max(spread)
    add("the floor on each core against the median core, either way", sprintf("core %s", ct$core[k]),
        spread[k], goal_limits$floor_core_spread)
  }
  do.call(rbind, rows)
}

# One row per n and routine of bench/data/builds.csv: the median of the new
# build over the base's.
builds_table <- function(builds) {
  s <- summarise_rounds(builds, c("n", "routine", "build"))
  new <- s[s$build == "new", ]
  old <- s[s$build == "base", ]
  key <- function(v) paste(v$n, v$routine)
  out <- data.frame(n = new$n, routine = new$routine, base_ms = 1e3 * old$median[match(key(new), key(old))],
                    new_ms = 1e3 * new$median)
  out$ratio <- out$new_ms / out$base_ms
  attr(out, "base") <- builds$base_ref[1]
  out
}

# One row per core of bench/data/cores.csv. For each core, the sum over the
# sweep's counts of each candidate's median there, against the median over
# the cores of the same sums; routines_vs_median is the larger of the two
# routines'. worst_n_vs_median is the largest ratio at any one count.
core_table <- function(cores) {
  s <- summarise_rounds(cores, c("core", "n", "candidate"))
  total <- tapply(s$median, list(s$core, s$candidate), sum)
  rel <- sweep(total, 2, apply(total, 2, median), "/")
  per_n <- tapply(s$median, list(paste(s$n, s$candidate), s$core), identity)
  per_n_rel <- per_n / apply(per_n, 1, median)
  routine_rows <- sub("^[0-9]+ ", "", rownames(per_n_rel)) %in% routines
  data.frame(core = rownames(total),
             lspairdist_s = total[, "lspairdist"], lspairdistla_s = total[, "lspairdistla"],
             floor_s = total[, "floor"],
             routines_vs_median = pmax(rel[, "lspairdist"], rel[, "lspairdistla"]),
             floor_vs_median = rel[, "floor"],
             worst_n_vs_median = apply(per_n_rel[routine_rows, , drop = FALSE], 2, max)[rownames(total)],
             row.names = NULL)
}

# The goals as plain text, for the console.
print_goals <- function(goals) {
  for (i in seq_len(nrow(goals))) {
    g <- goals[i, ]
    cat(sprintf("%-7s %-70s %5.3f (limit %.2f; worst: %s)\n", g$verdict, g$goal, g$measured,
                g$limit, g$where))
  }
}
