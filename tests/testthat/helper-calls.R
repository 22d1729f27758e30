# Evaluates a quoted call and expects an error of `class` whose call is that
# very call and whose message matches `pattern` (a regular expression, or
# with `fixed` a string the message holds). Returns the error.
expect_call_error <- function(call, pattern, class = "vembrale_error", label = NULL,
                              env = parent.frame(), fixed = FALSE) {
  e <- tryCatch(eval(call, env), error = identity)
  expect_s3_class(e, class)
  expect_identical(conditionCall(e), call, label = label)
  expect_match(conditionMessage(e), pattern, fixed = fixed, label = label)
  invisible(e)
}

# The call of the function named `fun` on the values in the list `args`, as
# do.call(fun, args) makes it.
call_with <- function(fun, args) as.call(c(as.name(fun), args))
