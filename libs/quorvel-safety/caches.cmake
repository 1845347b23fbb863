# The cache catalogue, finding its folders on disk and judging each one.
target_sources(quorvel-safety PRIVATE
  src/cache_catalogue.cpp
  src/cache_find.cpp
  src/cache_contents.cpp
  src/cache_assess.cpp)

quorvel_add_test(safety_cache_catalogue_test tests/cache_catalogue_test.cpp quorvel-safety)
quorvel_add_test(safety_cache_assess_test tests/cache_assess_test.cpp quorvel-safety)
