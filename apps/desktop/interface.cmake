# The interface the program carries: `npm run build` in the interface's npm project (a type
# check, then Vite) into the build folder, then the embedding tool compresses every built file
# into a generated table that quorvel-desktop-lib links.
find_program(NPM npm REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(QUORVEL_INTERFACE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/interface)
set(QUORVEL_INTERFACE_DIST ${CMAKE_CURRENT_BINARY_DIR}/interface-dist)
# Every input of the build, so a change to any of them builds the interface again.
file(GLOB_RECURSE interface_inputs CONFIGURE_DEPENDS ${QUORVEL_INTERFACE_DIR}/src/* ${QUORVEL_INTERFACE_DIR}/public/*)
file(GLOB interface_config CONFIGURE_DEPENDS ${QUORVEL_INTERFACE_DIR}/index.html ${QUORVEL_INTERFACE_DIR}/*.config.ts
     ${QUORVEL_INTERFACE_DIR}/tsconfig*.json ${QUORVEL_INTERFACE_DIR}/package.json
     ${QUORVEL_INTERFACE_DIR}/package-lock.json)

add_custom_command(
  OUTPUT ${QUORVEL_INTERFACE_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -DINTERFACE=${QUORVEL_INTERFACE_DIR} -DNPM=${NPM} -DOUT=${QUORVEL_INTERFACE_DIST}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/build_interface.cmake
  DEPENDS ${interface_inputs} ${interface_config} ${CMAKE_CURRENT_SOURCE_DIR}/tools/build_interface.cmake
  COMMENT "Building the desktop interface"
  VERBATIM)

add_executable(quorvel-embed-interface tools/embed_interface.cpp)
target_link_libraries(quorvel-embed-interface PRIVATE PkgConfig::BROTLI)
set_target_properties(quorvel-embed-interface PROPERTIES UNITY_BUILD OFF)

set(interface_table ${CMAKE_CURRENT_BINARY_DIR}/interface_assets.cpp)
add_custom_command(
  OUTPUT ${interface_table}
  COMMAND quorvel-embed-interface ${QUORVEL_INTERFACE_DIST} ${interface_table}
  DEPENDS quorvel-embed-interface ${QUORVEL_INTERFACE_DIST}/index.html
  COMMENT "Embedding the desktop interface"
  VERBATIM)

add_library(quorvel-desktop-interface STATIC ${interface_table})
target_include_directories(quorvel-desktop-interface PRIVATE include)
set_target_properties(quorvel-desktop-interface PROPERTIES UNITY_BUILD OFF)
target_link_libraries(quorvel-desktop-lib PUBLIC quorvel-desktop-interface PRIVATE PkgConfig::BROTLI)

if(QUORVEL_TESTS)
  quorvel_add_test(desktop_tests tests/interface_assets_test.cpp quorvel-desktop-lib)
  quorvel_add_test(desktop_tests tests/embed_interface_test.cpp quorvel-desktop-lib)
  target_compile_definitions(desktop_tests PRIVATE QUORVEL_INTERFACE_DIST="${QUORVEL_INTERFACE_DIST}"
                             QUORVEL_EMBED_TOOL="$<TARGET_FILE:quorvel-embed-interface>")
  add_dependencies(desktop_tests quorvel-embed-interface)
endif()
