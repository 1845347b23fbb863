target_sources(quorvel-scan PRIVATE src/jobs.cpp src/fed_jobs.cpp)
quorvel_add_test(scan_tests tests/jobs_test.cpp quorvel-scan)
target_sources(quorvel-scan PRIVATE src/pipeline.cpp)
quorvel_add_test(scan_tests tests/pipeline_test.cpp quorvel-scan)
