# Cleaning rules: the record, its check, its JSON form and its matching against a scan report.
target_sources(quorvel-desktop-lib PRIVATE src/rules/validate.cpp src/rules/rule_json.cpp src/rules/matches.cpp)

quorvel_add_test(desktop_tests tests/rules_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/rules_json_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/rules_match_test.cpp quorvel-desktop-lib)
