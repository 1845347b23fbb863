# History and put-back: the history with its batch facts, putting a clean-up back from the
# Trash, restoring archived conversations, acknowledged batches and the recovery notices.
target_sources(quorvel-desktop-lib PRIVATE src/putback/history.cpp src/putback/notices.cpp src/putback/restore.cpp
               src/putback/bind.cpp)

quorvel_add_test(desktop_tests tests/putback_history_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/putback_restore_test.cpp quorvel-desktop-lib)
quorvel_add_test(desktop_tests tests/putback_flow_test.cpp quorvel-desktop-lib quorvel-devhome)
