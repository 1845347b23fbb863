# The clean-up commands: preview, discarding previews, execution with its events, the outcome
# log and the free-space checks after a clean-up.
target_sources(quorvel-desktop-lib PRIVATE src/cleanup/method_label.cpp src/cleanup/preview.cpp
               src/cleanup/execute.cpp src/cleanup/aftermath.cpp src/cleanup/bind.cpp)
