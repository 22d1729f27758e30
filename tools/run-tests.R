# Runs the test suite against the installed package found first on
# .libPaths() and ends with one line of totals, "N passed, N failed".
# Exits non-zero if any expectation failed or any test errored.
suppressPackageStartupMessages(library(testthat))
label <- Sys.getenv("VEMBRALE_BUILD", "default build")
from <- normalizePath(dirname(find.package("vembrale")))
cat(sprintf("vembrale %s from %s (%s)\n", packageVersion("vembrale"), from, label))
# A build that failed to install must not be stood in for by another one.
want <- Sys.getenv("VEMBRALE_LIB")
if (nzchar(want) && from != normalizePath(want)) {
  cat(sprintf("expected vembrale from %s\n", want))
  quit(status = 1)
}
res <- testthat::test_dir("tests/testthat", package = "vembrale",
                          load_package = "installed", reporter = "summary",
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
passed <- sum(df$passed)  # expectations met; warnings and skips are not passes
skipped <- sum(df$skipped)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
