# The scheduler: the scheduled scan and its offers, the notification language, the background
# settings put into effect.
target_sources(quorvel-desktop-lib PRIVATE src/scheduler/slot.cpp src/scheduler/language.cpp
               src/scheduler/offers.cpp src/scheduler/check.cpp src/scheduler/thread.cpp src/scheduler/apply.cpp)
target_link_libraries(quorvel-desktop-lib PRIVATE ICU::i18n ICU::uc)

quorvel_add_test(desktop_scheduler_tests tests/scheduler_slot_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_scheduler_tests tests/scheduler_language_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_scheduler_tests tests/scheduler_apply_test.cpp quorvel-desktop-lib)
# Scheduled scans of the generated developer home.
quorvel_add_test(desktop_scheduler_tests tests/scheduler_check_test.cpp quorvel-desktop-lib quorvel-devhome)
# Scheduled scans whose automatic rules move something.
quorvel_add_test(desktop_scheduler_tests tests/scheduler_rules_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_scheduler_tests tests/scheduler_tick_test.cpp quorvel-desktop-lib)
