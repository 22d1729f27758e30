# The room this process has under the limits it lives under, read from the
# system: its memory and swap, the cgroups of the process and its parents,
# ulimit -v and -d, and R's own vector heap limit. Linux only; elsewhere
# there is no limit but R's.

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
# R): there is no check then. Every large call runs this, so each file is read
# once, whole, and split once; nothing is kept between calls, as the limits
# and the usage change.
available_memory <- function(files = memory_files()) {
  # The warnings of a failed open, and of a field that is not a number, go.
  suppressWarnings(least_room(files))
}

least_room <- function(files) {
  text <- read_text(c(files$meminfo, files$cgroup, files$limits))
  soft <- lines_fields(read_lines(text[3L]), c("Max address space", "Max data size"),
                       "[^\\S\\n]+(\\S+).*$")
  soft[soft == "unlimited"] <- NA
  soft <- as.numeric(soft)
  used <- c(0, 0)
  # What the process uses counts only against a limit that is set.
  if (!all(is.na(soft))) used <- kib_fields(read_lines(read_text(files$status)), c("VmSize", "VmData"))
  used[is.na(used)] <- 0
  room <- c(
    "this system's available memory and swap" = meminfo_room(text[1L]),
    cgroup_room(text[2L], files$cgroup_root),
    "the address-space limit, ulimit -v, less what this process maps" =
      if (is.na(soft[1L])) Inf else max(0, soft[1L] - used[1L]),
    "the data-size limit, ulimit -d, less what this process uses" =
      if (is.na(soft[2L])) Inf else max(0, soft[2L] - used[2L]),
    "R's vector memory limit, mem.maxVSize(), less what R's vectors use" =
      if (is.null(files$r_heap)) Inf else files$r_heap)
  k <- which.min(room)
  if (!is.finite(room[[k]])) return(Inf)
  structure(room[[k]], source = names(room)[k])
}

# MemAvailable plus SwapFree (MemFree plus Cached on kernels without
# MemAvailable), or Inf without /proc/meminfo.
meminfo_room <- function(text) {
  if (!nzchar(text)) return(Inf)
  info <- read_lines(text)
  kib <- kib_fields(info, c("MemAvailable", "SwapFree"))
  avail <- if (is.na(kib[1L])) sum(kib_fields(info, c("MemFree", "Cached")), na.rm = TRUE) else kib[1L]
  avail + if (is.na(kib[2L])) 0 else kib[2L]
}

# The least room under the memory limit of this process's cgroup or of any of
# its ancestors up to the root, for cgroup v2 (memory.max, memory.current)
# and v1 (memory.limit_in_bytes, memory.usage_in_bytes): a limit set on a
# parent slice binds its children too. One number named by its cgroup.
cgroup_room <- function(text, root) {
  best <- c(none = Inf)
  # Lines read "hierarchy:controllers:path": v2 is "0::path", and v1's memory
  # controller may share its line with others.
  lines <- read_lines(text)
  lines <- lines[grepl("^(0:|[0-9]+:([^:]*,)?memory(,[^:]*)?):", lines, perl = TRUE, useBytes = TRUE)]
  paths <- sub("^[^:]*:[^:]*:", "", lines, perl = TRUE, useBytes = TRUE)
  for (i in seq_along(lines)) {
    v2 <- startsWith(lines[i], "0::")
    parts <- cgroup_path(paths[i])
    if (is.null(parts)) next
    # The cgroup and its ancestors, root first: "", "/a", "/a/b", ...
    groups <- character(length(parts) + 1L)
    for (k in seq_along(parts)) groups[k + 1L] <- paste0(groups[k], "/", parts[k])
    at <- paste0(root, if (!v2) "/memory", groups, "/")
    limits <- read_text(paste0(at, if (v2) "memory.max" else "memory.limit_in_bytes"))
    for (k in seq_along(at)) {
      usage <- paste0(at[k], if (v2) "memory.current" else "memory.usage_in_bytes")
      room <- limit_less_usage(limits[k], usage)
      if (room < best) {
        best <- room
        names(best) <- sprintf("the memory limit of cgroup %s (%s), less its usage",
                               if (k > 1L) groups[k] else "/", if (v2) "v2" else "v1")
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
  for (p in strsplit(path, "/", fixed = TRUE, useBytes = TRUE)[[1L]]) {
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

# `limit` is the text of the limit file.
limit_less_usage <- function(limit, usage_file) {
  limit <- first_number(limit)
  # "max", no such file, or v1's way to say no limit (2^63 less a page).
  if (is.na(limit) || limit >= 2^62) return(Inf)
  usage <- first_number(read_text(usage_file))
  max(0, limit - if (is.na(usage)) 0 else usage)
}

# The number on the first line of a file's text, or NA (v2 writes "max" for
# no limit).
first_number <- function(text) {
  line <- read_lines(text)[1L]
  if (is.na(line) || line == "max") NA_real_ else as.numeric(line)
}

# R's room under its own limit on its vector heap, mem.maxVSize() in MiB,
# less what vectors take after a full collection: the figure R's allocator
# weighs before it refuses, with call NULL. Inf when no limit is set.
r_heap_room <- function() {
  limit <- if (exists("mem.maxVSize", baseenv())) mem.maxVSize() else Inf
  if (!is.finite(limit)) return(Inf)
  used <- gc()["Vcells", "used"] * 8   # a Vcell is 8 bytes
  max(0, limit * 2^20 - used)
}

# Fields `keys` of a /proc file whose lines read "Key:   123 kB", in bytes;
# NA for a key with no line or no number.
kib_fields <- function(lines, keys) {
  as.numeric(lines_fields(lines, paste0(keys, ":"), "[^\\S\\n]*([0-9]+).*$")) * 1024
}

# For each of `keys` (plain words), what `value` captures of the rest of the
# first line that starts with the key: "" when it does not match, NA with no
# such line. On bytes, as a process or a cgroup may be named in bytes that
# are not valid in the locale.
lines_fields <- function(lines, keys, value) {
  first <- vapply(keys, function(key) match(TRUE, startsWith(lines, key)), 1L, USE.NAMES = FALSE)
  sub(paste0("^(?:", paste(keys, collapse = "|"), ")", value, "|.*"), "\\1", lines[first],
      perl = TRUE, useBytes = TRUE)
}

# A file's text split into lines (no line for an empty text).
read_lines <- function(text) strsplit(text, "\n", fixed = TRUE, useBytes = TRUE)[[1L]]

# The whole text of each of some small files, "" for one that is missing or
# cannot be read (gone since it was found, a directory, no connection free).
# A handler per file costs about 3 us; the reads of one check take 0.3 ms.
read_text <- function(paths) {
  text <- character(length(paths))
  for (k in which(file.access(paths, 4L) == 0L)) {
    text[k] <- tryCatch(read_file(paths[k]), error = function(e) "")
  }
  text
}

# Files under /proc and /sys report no size, so the read grows until it
# comes back short.
read_file <- function(path, size = 8192L) {
  repeat {
    text <- readChar(path, size, useBytes = TRUE)
    if (!length(text)) return("")
    if (nchar(text, "bytes") < size) return(text)
    size <- 8L * size
  }
}
