library(testthat)
library(vembrale)

test_check("vembrale")
