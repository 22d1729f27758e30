# The memory check, on small fake /proc and cgroup files and on the option;
# nothing here needs the memory it talks about.

# Writes a fake system into a temporary folder and returns its file paths.
fake_system <- function(meminfo, cgroup = "0::/", files = list()) {
  root <- tempfile("sys")
  dir.create(root)
  write_file <- function(path, lines) {
    dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
    writeLines(lines, path)
  }
  if (!is.null(meminfo)) write_file(file.path(root, "meminfo"), meminfo)
  write_file(file.path(root, "cgroup"), cgroup)
  for (f in names(files)) write_file(file.path(root, "fs", f), files[[f]])
  list(meminfo = file.path(root, "meminfo"), cgroup = file.path(root, "cgroup"),
       cgroup_root = file.path(root, "fs"))
}

meminfo <- c("MemTotal:       24000000 kB", "MemFree:         1000000 kB",
             "MemAvailable:    8000000 kB", "SwapTotal:       2000000 kB",
             "SwapFree:        1000000 kB")
kib <- 1024

test_that("available memory is MemAvailable plus SwapFree, capped by the cgroup", {
  cases <- list(
    no_cgroup_limit = list(sys = fake_system(meminfo), bytes = 9e6 * kib),
    no_swap_line = list(sys = fake_system(meminfo[1:3]), bytes = 8e6 * kib),
    v2_limit = list(sys = fake_system(meminfo, "0::/user.slice/r",
                                      list("user.slice/r/memory.max" = "4000000000",
                                           "user.slice/r/memory.current" = "1000000000")),
                    bytes = 3e9),
    v2_max = list(sys = fake_system(meminfo, "0::/r", list("r/memory.max" = "max",
                                                           "r/memory.current" = "5")),
                  bytes = 9e6 * kib),
    v2_limit_at_root = list(sys = fake_system(meminfo, "0::/", list("memory.max" = "2000000000",
                                                                    "memory.current" = "500000000")),
                            bytes = 1.5e9),
    v2_over_limit = list(sys = fake_system(meminfo, "0::/r", list("r/memory.max" = "100",
                                                                  "r/memory.current" = "200")),
                         bytes = 0),
    v1_limit = list(sys = fake_system(meminfo, c("5:cpu,cpuacct:/", "4:memory:/docker/abc", "0::/"),
                                      list("memory/docker/abc/memory.limit_in_bytes" = "6000000000",
                                           "memory/docker/abc/memory.usage_in_bytes" = "2000000000")),
                    bytes = 4e9),
    v1_unlimited = list(sys = fake_system(meminfo, "4:memory:/",
                                          list("memory/memory.limit_in_bytes" = "9223372036854771712",
                                               "memory/memory.usage_in_bytes" = "1000")),
                        bytes = 9e6 * kib),
    no_meminfo = list(sys = fake_system(NULL), bytes = Inf)
  )
  for (what in names(cases)) {
    expect_identical(vembrale:::available_memory(cases[[what]]$sys), cases[[what]]$bytes,
                     label = what)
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
  expect_match(conditionMessage(e), "only 3.0 GB is available", fixed = TRUE)
  expect_match(conditionMessage(e), "options(vembrale.memory_limit = <bytes>)", fixed = TRUE)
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
    e <- tryCatch(do.call(f, list(x, y, size)), error = identity)
    expect_s3_class(e, "vembrale_memory_error")
    expect_identical(conditionCall(e)[[1]], as.name(f))
    expect_match(conditionMessage(e), "300 points need 1.4 MB .* only 1.0 MB is available")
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
    e <- tryCatch(do.call(f, list(big, big, 1)), error = identity)
    expect_s3_class(e, "vembrale_error")
    expect_match(conditionMessage(e), "2147483648 points are too many")
    expect_no_match(conditionMessage(e), "long vectors")
  }
})
