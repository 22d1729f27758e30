# Evaluates a quoted call and expects an error of `class` whose call is that
# very call and whose message matches `pattern`.
expect_call_error <- function(call, pattern, class = "vembrale_error", label = NULL,
                              env = parent.frame()) {
  e <- tryCatch(eval(call, env), error = identity)
  expect_s3_class(e, class)
  expect_identical(conditionCall(e), call, label = label)
  expect_match(conditionMessage(e), pattern, label = label)
}
