# The application state: its load, its files, the journal it reads, the kept previews, the clean
# lock, the pending offer and the one job slot.
target_sources(quorvel-desktop-lib PRIVATE src/state/load.cpp src/state/app_state.cpp src/state/files.cpp
               src/state/job_slot.cpp src/state/journal_lock.cpp src/state/offer_json.cpp)

quorvel_add_test(desktop_tests tests/app_state_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/job_slot_test.cpp quorvel-desktop-lib)
