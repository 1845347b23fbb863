target_sources(quorvel-scan PRIVATE src/jobs.cpp)
quorvel_add_test(scan_jobs_test tests/jobs_test.cpp quorvel-scan)
