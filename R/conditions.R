# The one way this package raises an error: a condition of class
# "vembrale_error", after any more specific `class`, that names the user's
# `call` (the call that failed, as the user wrote it) and carries the fields
# in `...`. The memory error is "vembrale_memory_error", with fields
# `needed` and `available` (bytes) and `limit` (the limit that binds).
stop_vembrale <- function(message, class = NULL, ..., call) {
  stop(structure(class = c(class, "vembrale_error", "error", "condition"),
                 list(message = message, call = call, ...)))
}
