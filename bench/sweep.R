# The cliff sweep: time per call of both routines against the huge-page fill
# of the same two matrices, at multiples of 512 and 256, their neighbours one
# either side, and the nearest round thousands. A count whose columns are a
# whole number of 4 KiB pages shows up here as a ratio above its neighbours'.
# Expects fill_huge() loaded (bench/run.R builds it).
#
# The ratios are of the fastest round of each candidate. On the virtual
# machine this was built on, the guest hands freed memory back to the host
# at once, and a call whose fresh pages the host must supply again takes
# about 45 ms more per 256 MB, whichever candidate it is, in about half of
# the rounds at random. A median then picks one mode or the other; the
# fastest round is the call that got pages the host still backed, for every
# candidate alike. The medians are in the table too.

sweep_counts <- function(quick) {
  k <- if (quick) c(8L, 16L, 24L) else c(8L, 12L, 16L, 17L, 18L, 20L, 24L, 32L, 40L, 48L, 64L, 78L)
  around <- unlist(lapply(256L * k, function(m) m + c(-1L, 0L, 1L)))
  round <- unique(round(256 * k / 1000) * 1000)
  sort(unique(c(around, as.integer(round))))
}

sweep_rounds <- function(n, quick) {
  if (quick) 9L else if (n <= 6000) 11L else 7L
}

sweep_ratios <- function(quick = FALSE) {
  rows <- list()
  for (n in sweep_counts(quick)) {
    set.seed(n)
    x <- runif(n, -100, 100); y <- runif(n, -100, 100); s <- rexp(n)
    cand <- list(lspairdist = function() lspairdist(x, y, s),
                 lspairdistla = function() lspairdistla(x, y, s),
                 fill = function() .Call("fill_huge", n))
    secs <- matrix(NA_real_, sweep_rounds(n, quick), length(cand),
                   dimnames = list(NULL, names(cand)))
    for (r in seq_len(nrow(secs))) {
      for (k in sample(length(cand))) {
        warm_memory(n)
        invisible(gc(full = TRUE))
        t0 <- bench::hires_time()
        res <- cand[[k]]()
        secs[r, k] <- bench::hires_time() - t0
        rm(res)
      }
    }
    best <- apply(secs, 2, min)
    med <- apply(secs, 2, median)
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, multiple = if (n %% 512L == 0L) "512" else if (n %% 256L == 0L) "256"
                        else if (n %% 256L %in% c(1L, 255L)) "±1" else "",
      lspairdist = best[["lspairdist"]] / best[["fill"]],
      lspairdistla = best[["lspairdistla"]] / best[["fill"]],
      fill_ns = 1e9 * best[["fill"]] / n^2,
      lspairdist_median = med[["lspairdist"]] / med[["fill"]],
      lspairdistla_median = med[["lspairdistla"]] / med[["fill"]])
    message(sprintf("sweep n = %5d: lspairdist / fill %.2f, lspairdistla / fill %.2f (medians %.2f, %.2f)",
                    n, rows[[length(rows)]]$lspairdist, rows[[length(rows)]]$lspairdistla,
                    rows[[length(rows)]]$lspairdist_median, rows[[length(rows)]]$lspairdistla_median))
  }
  do.call(rbind, rows)
}

# Each multiple of 512 against the nearest round thousand (its "neighbour").
sweep_verdict <- function(tab, limit = 1.40, vs_round = 1.10) {
  out <- character()
  for (f in c("lspairdist", "lspairdistla")) {
    worst <- tab[which.max(tab[[f]]), ]
    out <- c(out, sprintf("%s: highest ratio %.2f at n = %d (goal: at most %.2f)%s", f,
                          worst[[f]], worst$n, limit, if (worst[[f]] > limit) "  MISSED" else ""))
    for (m in tab$n[tab$multiple == "512"]) {
      r <- round(m / 1000) * 1000
      if (!r %in% tab$n) next
      q <- tab[[f]][tab$n == m] / tab[[f]][tab$n == r]
      out <- c(out, sprintf("  n = %d against %d: %.3f× (goal: at most %.2f×)%s", m, r, q,
                            vs_round, if (q > vs_round) "  MISSED" else ""))
    }
  }
  out
}

sweep_markdown <- function(tab) {
  c("| n | multiple of | lspairdist ÷ fill | lspairdistla ÷ fill | fill, ns per n² | medians: lspairdist, lspairdistla ÷ fill |",
    "|---:|---:|---:|---:|---:|---:|",
    sprintf("| %d | %s | %.2f | %.2f | %.2f | %.2f, %.2f |", tab$n, tab$multiple, tab$lspairdist,
            tab$lspairdistla, tab$fill_ns, tab$lspairdist_median, tab$lspairdistla_median))
}
