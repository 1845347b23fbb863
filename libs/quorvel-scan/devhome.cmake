# The scan of a generated developer home, checked against the generator's manifest.
quorvel_add_test(scan_tests tests/pipeline_devhome_test.cpp quorvel-scan quorvel-devhome-check)
