# The clean-up commands: preview, discarding previews, execution with its events, the outcome
# log and the free-space checks after a clean-up.
target_sources(quorvel-desktop-lib PRIVATE src/cleanup/method_label.cpp src/cleanup/preview.cpp
               src/cleanup/execute.cpp src/cleanup/aftermath.cpp src/cleanup/bind.cpp)

# Previews and clean-ups of the generated developer home.
quorvel_add_test(desktop_tests tests/cleanup_preview_test.cpp quorvel-desktop-lib quorvel-devhome)
quorvel_add_test(desktop_tests tests/cleanup_execute_test.cpp quorvel-desktop-lib quorvel-devhome)
quorvel_add_test(desktop_tests tests/cleanup_aftermath_test.cpp quorvel-desktop-lib)
