# Fails when the program BINARY carries a test seam: a build without the tests compiles none of
# the seams that pause or kill a program, so none of their variables' names may be in it.
file(STRINGS "${BINARY}" seams REGEX "QUORVEL_TEST_[A-Z_]+")
if(seams)
  message(FATAL_ERROR "${BINARY} carries a test seam that only test builds may have: ${seams}")
endif()
