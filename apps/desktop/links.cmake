# Links of the scheme quorvel: what they name, the 2 s rule and the launch links' thread.
target_sources(quorvel-desktop-lib PRIVATE src/links/links.cpp)

quorvel_add_test(desktop_tests tests/links_test.cpp quorvel-desktop-lib)

if(QUORVEL_TESTS)
  # A real page that listens late, on a virtual display.
  target_sources(desktop_gtk_tests PRIVATE tests/gtk_links_test.cpp)
endif()
