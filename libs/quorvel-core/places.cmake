target_sources(quorvel-core PRIVATE src/places.cpp src/home.cpp)
# Each platform's table of places, and its words for this computer, its file manager and the
# desktop program (platform/<name>/quorvel/core/platform_words.h).
if(APPLE)
  target_sources(quorvel-core PRIVATE src/places_macos.cpp)
  target_include_directories(quorvel-core PUBLIC platform/macos)
else()
  target_sources(quorvel-core PRIVATE src/places_linux.cpp)
  target_include_directories(quorvel-core PUBLIC platform/linux)
  quorvel_add_test(core_tests tests/places_linux_test.cpp quorvel-core)
endif()
quorvel_add_test(core_tests tests/home_test.cpp quorvel-core)
