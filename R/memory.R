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
    source <- attr(limit, "source")
    limit <- as.vector(limit)
  } else if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit < 0) {
    stop_pair(call, "The option vembrale.memory_limit must be one number of bytes, ",
              "or NULL to check against the system's memory.")
  }
  if (needed > limit) {
    stop(structure(
      class = c("vembrale_memory_error", "vembrale_error", "error", "condition"),
      list(call = call, needed = needed, limit = limit, source = source,
           message = paste0(
             sprintf("%s need %s for %s, ", who, format_bytes(needed), what),
             sprintf("but only %s is available (%s). ", format_bytes(limit), source),
             "Use fewer points, free memory, or set ",
             "options(vembrale.memory_limit = <bytes>) to allow more (Inf turns the check off)."))))
  }
  invisible()
}

# Where the limits are read from, one entry per source. A missing entry, or a
# file that cannot be read, means no limit from that source; tests give small
# fake files. r_heap is a number of bytes, not a file: it is only worked out
# when the system is read, since it may run a garbage collection.
memory_files <- function() {
  list(meminfo = "/proc/meminfo", cgroup = "/proc/self/cgroup", cgroup_root = "/sys/fs/cgroup",
       limits = "/proc/self/limits", status = "/proc/self/status", r_heap = r_heap_room())
}

# Bytes this process can still be given: the smallest room left under every
# limit it lives under, with attribute "source" naming the limit that binds.
# Inf where none can be read (systems other than Linux, with no limit set in
# R): there is no check then.
available_memory <- function(files = memory_files()) {
  limits <- read_lines(files$limits)
  status <- read_lines(files$status)
  room <- c(
    "this system's available memory and swap" = meminfo_room(files$meminfo),
    cgroup_room(files),
    "the address-space limit, ulimit -v, less what this process maps" =
      rlimit_room(limits, "Max address space", status, "VmSize"),
    "the data-size limit, ulimit -d, less what this process uses" =
      rlimit_room(limits, "Max data size", status, "VmData"),
    "R's vector memory limit, mem.maxVSize(), less what R's vectors use" =
      if (is.null(files$r_heap)) Inf else files$r_heap)
  k <- which.min(room)
  if (!is.finite(room[[k]])) return(Inf)
  structure(room[[k]], source = names(room)[k])
}

# MemAvailable plus SwapFree (MemFree plus Cached on kernels without
# MemAvailable), or Inf without /proc/meminfo.
meminfo_room <- function(path) {
  info <- read_lines(path)
  if (!length(info)) return(Inf)
  avail <- kib_field(info, "MemAvailable")
  if (is.na(avail)) avail <- sum(kib_field(info, "MemFree"), kib_field(info, "Cached"), na.rm = TRUE)
  swap <- kib_field(info, "SwapFree")
  avail + if (is.na(swap)) 0 else swap
}

# The least room under the memory limit of this process's cgroup or of any of
# its ancestors up to the root, for cgroup v2 (memory.max, memory.current)
# and v1 (memory.limit_in_bytes, memory.usage_in_bytes): a limit set on a
# parent slice binds its children too. One number named by its cgroup.
cgroup_room <- function(files) {
  best <- c(none = Inf)
  # Lines read "hierarchy:controllers:path": v2 is "0::path", and v1's memory
  # controller may share its line with others.
  lines <- grep("^(0:|[0-9]+:([^:]*,)?memory(,[^:]*)?):", read_lines(files$cgroup), value = TRUE)
  for (line in lines) {
    if (startsWith(line, "0::")) {
      version <- "v2"
      dir <- files$cgroup_root
      limit_file <- "memory.max"
      usage_file <- "memory.current"
    } else {
      version <- "v1"
      dir <- file.path(files$cgroup_root, "memory")
      limit_file <- "memory.limit_in_bytes"
      usage_file <- "memory.usage_in_bytes"
    }
    parts <- cgroup_path(sub("^[^:]*:[^:]*:", "", line))
    if (is.null(parts)) next
    for (k in 0:length(parts)) {
      group <- parts[seq_len(k)]
      at <- paste(c(dir, group), collapse = "/")
      room <- limit_less_usage(file.path(at, limit_file), file.path(at, usage_file))
      if (room < best) {
        best <- room
        names(best) <- sprintf("the memory limit of cgroup /%s (%s), less its usage",
                               paste(group, collapse = "/"), version)
      }
    }
  }
  best
}

# The components of a cgroup path with "." and ".." resolved, or NULL when
# the path leaves the root: that cgroup lies outside what this process can
# see, so there is no limit to read from it.
cgroup_path <- function(path) {
  parts <- character()
  for (p in strsplit(path, "/", fixed = TRUE)[[1]]) {
    if (p == "" || p == ".") next
    if (p == "..") {
      if (!length(parts)) return(NULL)
      parts <- parts[-length(parts)]
    } else {
      parts <- c(parts, p)
    }
  }
  parts
}

limit_less_usage <- function(limit_file, usage_file) {
  limit <- suppressWarnings(as.numeric(read_lines(limit_file)[1]))
  # "max", no such file, or v1's way to say no limit (2^63 less a page).
  if (is.na(limit) || limit >= 2^62) return(Inf)
  usage <- suppressWarnings(as.numeric(read_lines(usage_file)[1]))
  max(0, limit - if (is.na(usage)) 0 else usage)
}

# The soft resource limit `key` of /proc/self/limits (lines `limits`), in
# bytes, less the process's own field `used` of /proc/self/status (VmSize
# for the address space, VmData for the data segment), or Inf for
# "unlimited".
rlimit_room <- function(limits, key, status, used) {
  line <- grep(paste0("^", key, "\\s"), limits, value = TRUE)
  soft <- suppressWarnings(as.numeric(sub(paste0("^", key, "\\s+(\\S+).*$"), "\\1", line[1])))
  if (is.na(soft)) return(Inf)
  mapped <- kib_field(status, used)
  max(0, soft - if (is.na(mapped)) 0 else mapped)
}

# The room under R's own limit on its vector heap, mem.maxVSize() in MiB,
# less what vectors take after a full collection: the figure R's allocator
# weighs before it refuses, with call NULL. Inf when no limit is set.
r_heap_room <- function() {
  limit <- if (exists("mem.maxVSize", baseenv())) mem.maxVSize() else Inf
  if (!is.finite(limit)) return(Inf)
  used <- gc()["Vcells", "used"] * 8   # a Vcell is 8 bytes
  max(0, limit * 2^20 - used)
}

# Field `key` of a /proc file whose lines read "Key:   123 kB", in bytes.
kib_field <- function(lines, key) {
  line <- grep(paste0("^", key, ":"), lines, value = TRUE)
  if (length(line)) as.numeric(sub("^[^:]*:\\s*([0-9]+).*$", "\\1", line[1])) * 1024 else NA_real_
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
