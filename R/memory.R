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
    stop_pair(call, sprintf("%.0f points are too many: R's matrices have fewer than 2^31 rows, ", n),
              sprintf("and the result would need %s.", format_bytes(pair_bytes(n))))
  }
  check_bytes(call, pair_bytes(n), sprintf("%.0f points", n),
              sprintf("the two %.0f x %.0f matrices", n, n), files)
}

# Stops with a vembrale_memory_error unless `needed` bytes fit. The message
# reads "<who> need <bytes> for <what>, but only ... is available".
check_bytes <- function(call, needed, who, what, files = memory_files()) {
  limit <- getOption("vembrale.memory_limit")
  source <- "the option vembrale.memory_limit"
  if (is.null(limit)) {
    if (needed < system_check_bytes) return(invisible())
    limit <- available_memory(files)
    source <- "this system's available memory and swap"
  } else if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit < 0) {
    stop_pair(call, "The option vembrale.memory_limit must be one number of bytes, ",
              "or NULL to check against the system's memory.")
  }
  if (needed > limit) {
    stop(structure(
      class = c("vembrale_memory_error", "vembrale_error", "error", "condition"),
      list(call = call, needed = needed, limit = limit,
           message = paste0(
             sprintf("%s need %s for %s, ", who, format_bytes(needed), what),
             sprintf("but only %s is available (%s). ", format_bytes(limit), source),
             "Use fewer points, free memory, or set ",
             "options(vembrale.memory_limit = <bytes>) to allow more (Inf turns the check off)."))))
  }
  invisible()
}

# Where the system's memory is read from; an argument, so that tests can
# give small fake files.
memory_files <- function() {
  list(meminfo = "/proc/meminfo", cgroup = "/proc/self/cgroup", cgroup_root = "/sys/fs/cgroup")
}

# Bytes the system can give this process: MemAvailable plus SwapFree, capped
# by the cgroup's limit less its usage. Inf where nothing can be read (other
# systems than Linux): there is no check then.
available_memory <- function(files = memory_files()) {
  info <- read_lines(files$meminfo)
  if (!length(info)) return(Inf)
  kb <- function(key) {
    line <- grep(paste0("^", key, ":"), info, value = TRUE)
    if (length(line)) as.numeric(sub("^[^:]*:\\s*([0-9]+).*$", "\\1", line[1])) * 1024 else NA_real_
  }
  avail <- kb("MemAvailable")
  if (is.na(avail)) avail <- sum(kb("MemFree"), kb("Cached"), na.rm = TRUE)
  total <- avail + if (is.na(swap <- kb("SwapFree"))) 0 else swap
  min(total, cgroup_room(files))
}

# The room left under this process's cgroup memory limit, or Inf.
cgroup_room <- function(files) {
  groups <- read_lines(files$cgroup)
  room <- Inf
  # cgroup v2: "0::/path", files memory.max and memory.current.
  v2 <- sub("^0::", "", grep("^0::", groups, value = TRUE))
  for (path in unique(c(v2, if (length(v2)) "/"))) {
    dir <- file.path(files$cgroup_root, sub("^/", "", path))
    room <- min(room, limit_less_usage(file.path(dir, "memory.max"),
                                       file.path(dir, "memory.current")))
  }
  # cgroup v1: "N:memory:/path" (the controller may share its line).
  v1 <- grep("^[0-9]+:([^:]*,)?memory(,[^:]*)?:", groups, value = TRUE)
  for (path in unique(c(sub("^[^:]*:[^:]*:", "", v1), if (length(v1)) "/"))) {
    dir <- file.path(files$cgroup_root, "memory", sub("^/", "", path))
    room <- min(room, limit_less_usage(file.path(dir, "memory.limit_in_bytes"),
                                       file.path(dir, "memory.usage_in_bytes")))
  }
  room
}

limit_less_usage <- function(limit_file, usage_file) {
  limit <- suppressWarnings(as.numeric(read_lines(limit_file)[1]))
  if (is.na(limit)) return(Inf)   # "max", or no such file
  usage <- suppressWarnings(as.numeric(read_lines(usage_file)[1]))
  max(0, limit - if (is.na(usage)) 0 else usage)
}

read_lines <- function(path) {
  if (!file.exists(path)) return(character())
  tryCatch(readLines(path, warn = FALSE), error = function(e) character())
}

format_bytes <- function(b) {
  if (!is.finite(b)) return("unlimited")
  if (b >= 1e9) paste(formatC(b / 1e9, format = "f", digits = 1, big.mark = ","), "GB")
  else sprintf("%.1f MB", b / 1e6)
}
