# The memory check: a call's result must fit in what the limit allows, or the
# call stops before anything is allocated. Writing two matrices that the
# system granted but cannot back gets the whole R process killed on Linux,
# and everything in the session is lost with it.

# Bytes a call allocates: two n x n double matrices and the working copy of
# the n sizes. In double arithmetic, so that no n overflows.
pair_bytes <- function(n) 16 * n * n + 8 * n

# Below this, the system's memory is not read: such a result fits on any
# machine R runs on, and reading the files would cost more than the call.
system_check_bytes <- 64 * 2^20

check_memory <- function(call, n, files = memory_files()) {
  if (n > .Machine$integer.max) {
    stop_vembrale(paste0(
      sprintf("%.0f points are too many: R's matrices have fewer than 2^31 rows, ", n),
      sprintf("and the result would need %s.", format_bytes(pair_bytes(n)))), call = call)
  }
  check_bytes(call, pair_bytes(n), sprintf("%.0f points", n),
              sprintf("the two %.0f x %.0f matrices", n, n), files)
}

# Bytes a call may allocate: the option vembrale.memory_limit when set, else
# the least room under the system's limits (Inf where `needed` is too small
# to be worth reading them), with attribute "source" naming the limit.
memory_room <- function(call, needed, files = memory_files()) {
  limit <- getOption("vembrale.memory_limit")
  if (is.null(limit)) {
    if (needed < system_check_bytes) return(Inf)
    limit <- available_memory(files)
    if (is.null(attr(limit, "source"))) return(Inf)
    return(limit)
  }
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit < 0) {
    stop_vembrale(paste0("The option vembrale.memory_limit must be one number of bytes, ",
                         "or NULL to check against the system's memory."), call = call)
  }
  structure(as.vector(limit), source = "the option vembrale.memory_limit")
}

# Stops with a vembrale_memory_error unless `needed` bytes fit. The message
# reads "<who> need <bytes> for <what>, but only ... is available".
check_bytes <- function(call, needed, who, what, files = memory_files()) {
  room <- memory_room(call, needed, files)
  if (needed <= room) return(invisible())
  available <- as.vector(room)
  limit <- attr(room, "source")
  stop_vembrale(paste0(
    sprintf("%s need %s for %s, ", who, format_bytes(needed), what),
    sprintf("but only %s is available (%s). ", format_bytes(available), limit),
    "Use fewer points, free memory, or set ",
    "options(vembrale.memory_limit = <bytes>) to allow more (Inf turns the check off)."),
    "vembrale_memory_error", needed = needed, available = available, limit = limit, call = call)
}

format_bytes <- function(b) {
  if (!is.finite(b)) return("unlimited")
  if (b >= 1e9) paste(formatC(b / 1e9, format = "f", digits = 1, big.mark = ","), "GB")
  else sprintf("%.1f MB", b / 1e6)
}
