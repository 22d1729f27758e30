# Fails unless R CMD check ended with no ERROR, no WARNING and no NOTE other
# than the expected one: the routines are found by name, not registered.
log <- readLines(commandArgs(TRUE)[1])
status <- grep("^\\* checking .*\\.\\.\\. (ERROR|WARNING|NOTE)$", log, value = TRUE)
expected <- grepl("checking compiled code", status, fixed = TRUE)
cat("R CMD check findings:", if (length(status)) "" else "none", "\n")
cat(paste0("  ", status, ifelse(expected, "  (expected: no routine registration)", "")),
    sep = "\n")
if (any(!expected)) {
  cat("unexpected R CMD check findings\n")
  quit(status = 1)
}
