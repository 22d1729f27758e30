# bench/scaling.png from the tables in bench/results.md, so that the plot can
# be redrawn without running the benchmark again: `Rscript bench/plot.R`.
# bench/run.R calls it after writing the tables.
#
# Left: median seconds per call against n, log-log, one colour, marker and
# line type per candidate, labelled in the right margin. Right: the sweep's
# time per n² in ns for both routines and the fill, against n, which shows a
# cliff at a multiple of 512 at a glance. Okabe-Ito colours.

# The rows of the markdown table under `heading`, as a character matrix.
read_md_table <- function(md, heading) {
  at <- match(heading, md)
  if (is.na(at)) stop("bench/results.md has no section ", heading, call. = FALSE)
  rows <- md[seq(at + 1L, length(md))]
  first <- match(TRUE, startsWith(rows, "|"))
  rows <- rows[first:length(rows)]
  rows <- rows[seq_len(match(FALSE, startsWith(rows, "|"), nomatch = length(rows) + 1L) - 1L)]
  cells <- lapply(strsplit(sub("^\\| ?", "", sub(" ?\\|$", "", rows)), " ?\\| ?"), trimws)
  width <- length(cells[[1]])
  cells <- lapply(cells, function(r) c(r, rep("", width - length(r))))
  out <- do.call(rbind, cells[-(1:2)])
  colnames(out) <- cells[[1]]
  out
}

# "26.9 µs", "47.23 ms", "1.320 s" -> seconds; "" -> NA.
parse_seconds <- function(s) {
  unit <- sub("^[0-9.]+ ", "", s)
  value <- suppressWarnings(as.numeric(sub(" .*$", "", s)))
  value * c(`µs` = 1e-6, ms = 1e-3, s = 1)[unit]
}

plot_scaling <- function(results = "bench/results.md", file = "bench/scaling.png") {
  md <- readLines(results, encoding = "UTF-8")
  med <- read_md_table(md, "## Median time per call")
  tab <- apply(med[, -1, drop = FALSE], 2, parse_seconds)
  tab <- matrix(tab, nrow(med), dimnames = list(med[, 1], colnames(med)[-1]))
  sw <- read_md_table(md, "## Cliff sweep")
  sweep <- data.frame(n = as.numeric(sw[, "n"]), multiple = sw[, "multiple of"],
                      lspairdist = as.numeric(sw[, "lspairdist ÷ fill"]),
                      lspairdistla = as.numeric(sw[, "lspairdistla ÷ fill"]),
                      fill_ns = as.numeric(sw[, "fill, ns per n²"]))

  # dist() and parDist() are drawn as the user's whole call, the triangle and
  # its as.matrix(); the split is in the tables.
  split_steps <- c("parDist()", "as.matrix(parDist)", "dist()", "as.matrix(dist)")
  plot_tab <- tab[, !colnames(tab) %in% split_steps, drop = FALSE]
  series <- colnames(plot_tab)

  okabe_ito <- c("#000000", "#E69F00", "#56B4E9", "#009E73", "#F0E442", "#0072B2",
                 "#D55E00", "#CC79A7", "#999999", "#882255")
  style <- data.frame(name = series, col = okabe_ito[(seq_along(series) - 1) %% length(okabe_ito) + 1],
                      pch = c(19, 17, 15, 1, 2, 0, 5, 6, 4, 8, 3, 7)[seq_along(series)],
                      lty = rep(c(1, 2, 4, 3), length.out = length(series)),
                      stringsAsFactors = FALSE)
  # Yellow on white needs a darker shade for its text.
  text_col <- ifelse(style$col == "#F0E442", "#8a7d00", style$col)

  png(file, width = 1400, height = 680, res = 110)
  on.exit(dev.off())
  layout(matrix(1:2, 1), widths = c(1.3, 1))
  nn <- as.numeric(rownames(plot_tab))
  par(mar = c(4.2, 5.2, 2.2, 12.5))
  plot(range(nn), range(plot_tab, na.rm = TRUE), log = "xy", type = "n", axes = FALSE,
       xlab = "n (points)", ylab = "", main = "Median time per call (warm)")
  y_at <- 10^(-6:2)
  axis(2, at = y_at, labels = c("1 µs", "10 µs", "0.1 ms", "1 ms", "10 ms", "0.1 s", "1 s", "10 s", "100 s"), las = 1)
  axis(1, at = nn, labels = format(nn, big.mark = ",", scientific = FALSE, trim = TRUE))
  box()
  abline(h = y_at, v = nn, col = "grey90")
  ends <- numeric()
  for (k in seq_along(series)) {
    ok <- !is.na(plot_tab[, k])
    lines(nn[ok], plot_tab[ok, k], col = style$col[k], lty = style$lty[k],
          lwd = if (series[k] %in% c("lspairdist", "lspairdistla")) 2.6 else 1.6)
    points(nn[ok], plot_tab[ok, k], col = style$col[k], pch = style$pch[k], cex = 0.9)
    ends[series[k]] <- plot_tab[max(which(ok)), k]
  }
  # Labels in the right margin at the height of each line's last point,
  # spread apart and kept inside the plot's height.
  usr <- par("usr")
  gap <- diff(usr[3:4]) / 22
  ly <- log10(ends)
  ord <- order(ly)
  pos <- ly[ord]
  for (q in seq_along(pos)[-1]) pos[q] <- max(pos[q], pos[q - 1] + gap)
  over <- pos[length(pos)] - (usr[4] - gap / 2)
  if (over > 0) {
    pos[length(pos)] <- usr[4] - gap / 2
    for (q in rev(seq_along(pos))[-1]) pos[q] <- min(pos[q], pos[q + 1] - gap)
  }
  ly[ord] <- pos
  label_n <- vapply(series, function(nm) max(nn[!is.na(plot_tab[, nm])]), 1)
  x_mark <- 10^(usr[2] + 0.03 * diff(usr[1:2]))
  x_text <- 10^(usr[2] + 0.05 * diff(usr[1:2]))
  for (k in seq_along(series)) {
    segments(label_n[k], ends[k], x_mark, 10^ly[k], col = style$col[k], xpd = TRUE, lty = 3)
    points(x_mark, 10^ly[k], pch = style$pch[k], col = style$col[k], xpd = TRUE)
    text(x_text, 10^ly[k], series[k], adj = 0, col = text_col[k], cex = 0.78, xpd = TRUE)
  }

  par(mar = c(4.2, 4.4, 2.2, 1))
  sw_cols <- c(lspairdist = okabe_ito[1], lspairdistla = okabe_ito[2], fill = okabe_ito[3])
  ns_per <- cbind(lspairdist = sweep$lspairdist * sweep$fill_ns,
                  lspairdistla = sweep$lspairdistla * sweep$fill_ns,
                  fill = sweep$fill_ns)
  plot(range(sweep$n), c(0, max(ns_per, na.rm = TRUE) * 1.08), log = "x", type = "n", las = 1,
       xlab = "n (points)", ylab = "ns per n² (fastest round)",
       main = "Time per n² near multiples of 512")
  grid(nx = NA, ny = NULL, col = "grey90", lty = 1)
  abline(v = sweep$n[sweep$multiple == "512"], col = "grey80", lty = 3)
  for (k in colnames(ns_per)) {
    lines(sweep$n, ns_per[, k], col = sw_cols[[k]], lwd = 2, lty = match(k, colnames(ns_per)))
    points(sweep$n, ns_per[, k], col = sw_cols[[k]], pch = c(19, 17, 15)[match(k, colnames(ns_per))], cex = 0.8)
  }
  legend("bottomright", legend = c("lspairdist", "lspairdistla", "huge-page fill", "multiple of 512"),
         col = c(sw_cols, "grey60"), lty = c(1, 2, 3, 3), pch = c(19, 17, 15, NA), lwd = c(2, 2, 2, 1),
         bty = "n", cex = 0.8)
  invisible(file)
}

if (sys.nframe() == 0L) {
  plot_scaling()
  message("wrote bench/scaling.png")
}
