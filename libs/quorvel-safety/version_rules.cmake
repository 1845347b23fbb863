# Whether an installed version folder is still in use: the version kinds and their folder rules,
# Gradle's and the Android SDK's rules.
target_sources(quorvel-safety PRIVATE
  src/version_status.cpp
  src/version_rules.cpp
  src/version_gradle_android.cpp)

quorvel_add_test(safety_version_status_test tests/version_status_test.cpp quorvel-safety)
quorvel_add_test(safety_version_gradle_android_test tests/version_gradle_android_test.cpp quorvel-safety)
foreach(test safety_version_status_test safety_version_gradle_android_test)
  if(TARGET ${test})
    target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endforeach()
