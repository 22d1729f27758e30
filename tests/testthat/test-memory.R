# The memory check, on small fake /proc and cgroup files, on the option and on
# R's own heap limit; nothing here needs the memory it talks about.

# Writes a fake system into a temporary folder and returns its sources, as
# memory_files() does. A NULL file is left out: no limit from that source.
fake_system <- function(meminfo, cgroup = "0::/", files = list(), limits = NULL,
                        status = NULL, r_heap = NULL) {
  root <- tempfile("sys")
  dir.create(root)
  write_file <- function(path, lines) {
    dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
    writeLines(lines, path)
  }
  proc <- list(meminfo = meminfo, cgroup = cgroup, limits = limits, status = status)
  for (f in names(proc)) {
    if (!is.null(proc[[f]])) write_file(file.path(root, f), proc[[f]])
  }
  for (f in names(files)) write_file(file.path(root, "fs", f), files[[f]])
  list(meminfo = file.path(root, "meminfo"), cgroup = file.path(root, "cgroup"),
       cgroup_root = file.path(root, "fs"), limits = file.path(root, "limits"),
       status = file.path(root, "status"), r_heap = r_heap)
}

meminfo <- c("MemTotal:       24000000 kB", "MemFree:         1000000 kB",
             "MemAvailable:    8000000 kB", "SwapTotal:       2000000 kB",
             "SwapFree:        1000000 kB")
kib <- 1024
limits <- function(address = "unlimited", data = "unlimited") {
  c("Limit                     Soft Limit           Hard Limit           Units     ",
    "Max cpu time              unlimited            unlimited            seconds   ",
    sprintf("Max data size             %-20s unlimited            bytes     ", data),
    "Max stack size            8388608              unlimited            bytes     ",
    sprintf("Max address space         %-20s unlimited            bytes     ", address))
}
status <- c("Name:\tR", "VmPeak:\t  400000 kB", "VmSize:\t  300000 kB", "VmData:\t  200000 kB")
system_memory <- "this system's available memory and swap"

test_that("available memory is the least room under every limit, named by its source", {
  cases <- list(
    no_cgroup_limit = list(sys = fake_system(meminfo), bytes = 9e6 * kib, source = system_memory),
    no_swap_line = list(sys = fake_system(meminfo[1:3]), bytes = 8e6 * kib, source = system_memory),
    v2_own_limit = list(
      sys = fake_system(meminfo, "0::/user.slice/r", list("user.slice/r/memory.max" = "4000000000",
                                                         "user.slice/r/memory.current" = "1000000000")),
      bytes = 3e9, source = "the memory limit of cgroup /user.slice/r (v2), less its usage"),
    v2_max = list(sys = fake_system(meminfo, "0::/r", list("r/memory.max" = "max",
                                                           "r/memory.current" = "5")),
                  bytes = 9e6 * kib, source = system_memory),
    v2_limit_at_root = list(sys = fake_system(meminfo, "0::/", list("memory.max" = "2000000000",
                                                                    "memory.current" = "500000000")),
                            bytes = 1.5e9, source = "the memory limit of cgroup / (v2), less its usage"),
    v2_over_limit = list(sys = fake_system(meminfo, "0::/r", list("r/memory.max" = "100",
                                                                  "r/memory.current" = "200")),
                         bytes = 0, source = "the memory limit of cgroup /r (v2), less its usage"),
    # A slice's limit binds the scopes below it, which have none of their own.
    v2_grandparent = list(
      sys = fake_system(meminfo, "0::/user.slice/user-1000.slice/session-2.scope",
                        list("user.slice/memory.max" = "2000000000",
                             "user.slice/memory.current" = "1000000000",
                             "user.slice/user-1000.slice/session-2.scope/memory.max" = "max")),
      bytes = 1e9, source = "the memory limit of cgroup /user.slice (v2), less its usage"),
    v2_grandparent_tighter_than_own = list(
      sys = fake_system(meminfo, "0::/a/b/c", list("a/b/c/memory.max" = "4000000000",
                                                   "a/b/c/memory.current" = "1000000000",
                                                   "a/memory.max" = "3000000000",
                                                   "a/memory.current" = "2500000000")),
      bytes = 5e8, source = "the memory limit of cgroup /a (v2), less its usage"),
    v1_own_limit = list(
      sys = fake_system(meminfo, c("5:cpu,cpuacct:/", "4:memory:/docker/abc", "0::/"),
                        list("memory/docker/abc/memory.limit_in_bytes" = "6000000000",
                             "memory/docker/abc/memory.usage_in_bytes" = "2000000000")),
      bytes = 4e9, source = "the memory limit of cgroup /docker/abc (v1), less its usage"),
    v1_grandparent = list(
      sys = fake_system(meminfo, "7:memory,blkio:/machine.slice/vm/emulator",
                        list("memory/machine.slice/memory.limit_in_bytes" = "3000000000",
                             "memory/machine.slice/memory.usage_in_bytes" = "1000000000",
                             "memory/machine.slice/vm/emulator/memory.limit_in_bytes" =
                               "9223372036854771712")),
      bytes = 2e9, source = "the memory limit of cgroup /machine.slice (v1), less its usage"),
    v1_unlimited = list(sys = fake_system(meminfo, "4:memory:/",
                                          list("memory/memory.limit_in_bytes" = "9223372036854771712",
                                               "memory/memory.usage_in_bytes" = "1000")),
                        bytes = 9e6 * kib, source = system_memory),
    # Paths are resolved before they are read: /a/../b is /b, and a path
    # that climbs above the root is outside what can be read.
    dot_dot_resolved = list(
      sys = fake_system(meminfo, "0::/a/../b/.", list("a/memory.max" = "1000", "b/memory.max" = "2000000000",
                                                      "b/memory.current" = "0")),
      bytes = 2e9, source = "the memory limit of cgroup /b (v2), less its usage"),
    dot_dot_leaves_root = list(
      sys = fake_system(meminfo, c("0::/../../x", "4:memory:/../y"),
                        list("memory.max" = "1000", "x/memory.max" = "1000",
                             "memory/memory.limit_in_bytes" = "1000", "memory/y/memory.limit_in_bytes" = "1000")),
      bytes = 9e6 * kib, source = system_memory),
    address_space = list(sys = fake_system(meminfo, limits = limits(address = "4000000000"),
                                           status = status),
                         bytes = 4e9 - 300000 * kib,
                         source = "the address-space limit, ulimit -v, less what this process maps"),
    address_space_no_status = list(sys = fake_system(meminfo, limits = limits(address = "4000000000")),
                                   bytes = 4e9,
                                   source = "the address-space limit, ulimit -v, less what this process maps"),
    address_space_unlimited = list(sys = fake_system(meminfo, limits = limits(), status = status),
                                   bytes = 9e6 * kib, source = system_memory),
    data_size = list(sys = fake_system(meminfo, limits = limits("5000000000", "3000000000"), status = status),
                     bytes = 3e9 - 200000 * kib,
                     source = "the data-size limit, ulimit -d, less what this process uses"),
    r_heap = list(sys = fake_system(meminfo, r_heap = 5e8), bytes = 5e8,
                  source = "R's vector memory limit, mem.maxVSize(), less what R's vectors use"),
    r_heap_unlimited = list(sys = fake_system(meminfo, r_heap = Inf), bytes = 9e6 * kib,
                            source = system_memory),
    limits_without_meminfo = list(sys = fake_system(NULL, limits = limits(address = "4000000000")),
                                  bytes = 4e9,
                                  source = "the address-space limit, ulimit -v, less what this process maps"),
    nothing_to_read = list(sys = fake_system(NULL, NULL), bytes = Inf, source = NULL)
  )
  for (what in names(cases)) {
    room <- vembrale:::available_memory(cases[[what]]$sys)
    expect_identical(as.vector(room), cases[[what]]$bytes, label = what)
    expect_identical(attr(room, "source"), cases[[what]]$source, label = what)
  }
})

test_that("a call that needs more than the system has is refused with the figures", {
  sys <- fake_system(meminfo, "0::/r", list("r/memory.max" = "4000000000",
                                            "r/memory.current" = "1000000000"))
  call <- quote(lspairdist(x, y, size))
  # 20,000 points need 6.4 GB; 3 GB are left under the cgroup limit.
  e <- tryCatch(vembrale:::check_memory(call, 20000, sys), error = identity)
  expect_s3_class(e, "vembrale_memory_error")
  expect_identical(conditionCall(e), call)
  expect_match(conditionMessage(e), "20000 points need 6.4 GB", fixed = TRUE)
  expect_match(conditionMessage(e),
               "only 3.0 GB is available (the memory limit of cgroup /r (v2), less its usage)",
               fixed = TRUE)
  expect_match(conditionMessage(e), "options(vembrale.memory_limit = <bytes>)", fixed = TRUE)
  # The figures as fields, for code that handles the error.
  expect_identical(e[c("needed", "available", "limit")],
                   list(needed = 16 * 20000^2 + 8 * 20000, available = 3e9,
                        limit = "the memory limit of cgroup /r (v2), less its usage"))
  expect_null(vembrale:::check_memory(call, 10000, sys))
  # Small results never read the system, so cannot be refused by it.
  empty <- fake_system("MemAvailable: 0 kB")
  expect_null(vembrale:::check_memory(call, 1000, empty))
  expect_error(vembrale:::check_memory(call, 3000, empty), "only 0.0 MB is available")
})

test_that("the option sets the limit, and a refused call allocates nothing", {
  skip_if_not_installed("bench")
  withr::local_options(vembrale.memory_limit = 1e6)
  n <- 300
  x <- runif(n); y <- runif(n); size <- runif(n)
  for (f in c("lspairdist", "lspairdistla")) {
    expect_call_error(call_with(f, alist(x, y, size)), "300 points need 1.4 MB .* only 1.0 MB is available",
                      "vembrale_memory_error", label = f)
    used <- bench::bench_memory(try(do.call(f, list(x, y, size)), silent = TRUE))$mem_alloc
    expect_lt(as.numeric(used), 16 * n^2 / 10)
  }
  # At the limit exactly, the call goes through.
  options(vembrale.memory_limit = 16 * n^2 + 8 * n)
  expect_same_bits(lspairdist(x, y, size), reference_pairs(x, y, size))
  options(vembrale.memory_limit = Inf)
  expect_silent(lspairdist(x, y, size))
  for (bad in list("1e9", -1, c(1, 2), NA_real_)) {
    options(vembrale.memory_limit = bad)
    expect_error(lspairdist(x, y, size), "must be one number of bytes")
  }
})

test_that("2^31 points or more get a clear error, before any allocation", {
  big <- 1:(2^31)   # a compact sequence: no memory behind it
  for (f in c("lspairdist", "lspairdistla")) {
    e <- expect_call_error(call_with(f, alist(big, big, 1)), "2147483648 points are too many", label = f)
    expect_no_match(conditionMessage(e), "long vectors")
  }
})

test_that("R's own vector memory limit refuses a call before R's allocator would", {
  withr::local_options(vembrale.memory_limit = NULL)
  # R takes no limit below the heap it has already grown to.
  heap_mb <- max(gc()["Vcells", c("used", "gc trigger")]) * 8 / 2^20
  old <- mem.maxVSize()
  withr::defer(mem.maxVSize(old))
  mem.maxVSize(heap_mb + 100)
  limit <- mem.maxVSize() * 2^20
  skip_if_not(is.finite(limit), "R did not take the limit")
  # Just more points than the limit has room for.
  x <- runif(ceiling(sqrt(limit / 16)))
  expect_call_error(quote(lspairdist(x, x, x)),
                    "(R's vector memory limit, mem.maxVSize(), less what R's vectors use)",
                    "vembrale_memory_error", fixed = TRUE)
  expect_lte(as.vector(vembrale:::available_memory()), limit)
})
# (The address-space limit is checked for real by tools/safety/alloc-failure.R,
# under ulimit -v.)

test_that("files that are long, odd or unreadable are read whole or skipped, without warnings", {
  address <- "the address-space limit, ulimit -v, less what this process maps"
  # A process may be named in bytes that are not valid in the locale.
  odd_status <- c("Name:\tR\xff\xfe", "VmSize:\t  300000 kB", "VmData:\t  200000 kB")
  cases <- list(
    # Longer than one read: the field at the end must still be found.
    long_meminfo = list(sys = fake_system(c(sprintf("Filler%05d:  1 kB", 1:2000), meminfo)),
                        bytes = 9e6 * kib, source = system_memory),
    odd_process_name = list(sys = fake_system(meminfo, limits = limits(address = "4000000000"),
                                              status = odd_status),
                            bytes = 4e9 - 300000 * kib, source = address),
    # A directory where a limit file should be sets no limit, and the
    # other limits are still read.
    directory_for_file = list(
      sys = fake_system(meminfo, c("0::/a/b", "4:memory:/c"),
                        list("a/memory.max/x" = "1", "a/b/memory.max" = "2000000000",
                             "a/b/memory.current" = "500000000",
                             "memory/c/memory.limit_in_bytes" = "1000000000")),
      bytes = 1e9, source = "the memory limit of cgroup /c (v1), less its usage"),
    directory_for_meminfo = list(sys = fake_system(NULL, "0::/r", list("r/memory.max" = "7000")),
                                 bytes = 7000, source = "the memory limit of cgroup /r (v2), less its usage"))
  dir.create(cases$directory_for_meminfo$sys$meminfo)
  open <- getAllConnections()
  for (what in names(cases)) {
    expect_no_warning(room <- vembrale:::available_memory(cases[[what]]$sys), message = what)
    expect_identical(as.vector(room), cases[[what]]$bytes, label = what)
    expect_identical(attr(room, "source"), cases[[what]]$source, label = what)
  }
  # A failed read leaves no connection open.
  expect_identical(getAllConnections(), open)
})
