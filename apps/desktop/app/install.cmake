# Runs at `cmake --install`: the program's link in <prefix>/bin, its desktop entry (which opens
# quorvel: links) and, for an install onto this machine (no DESTDIR), the entry registered as
# the handler of the quorvel: scheme for the installing user.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(bin "${CMAKE_INSTALL_PREFIX}/bin/quorvel-desktop")
# The Exec line quotes the path; these characters would need escapes the entry can't carry
# safely through every reader.
if(bin MATCHES "[\"`$\\\\%\n\r]")
  message(FATAL_ERROR "the install prefix `${CMAKE_INSTALL_PREFIX}` can't be written in a desktop entry")
endif()

file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK "../lib/quorvel/quorvel-desktop" "${root}/bin/quorvel-desktop" SYMBOLIC)
message(STATUS "Installing: ${root}/bin/quorvel-desktop -> ../lib/quorvel/quorvel-desktop")

# Quoted only where it must be: some launchers (xdg-open's own) take the Exec line's first word
# as it stands.
if(bin MATCHES "[ \t'><~|&;*?#()]")
  set(QUORVEL_DESKTOP_EXEC "\"${bin}\"")
else()
  set(QUORVEL_DESKTOP_EXEC "${bin}")
endif()
set(applications "${root}/share/applications")
configure_file("${CMAKE_CURRENT_LIST_DIR}/quorvel-desktop.desktop.in" "${applications}/quorvel-desktop.desktop" @ONLY)
message(STATUS "Installing: ${applications}/quorvel-desktop.desktop")

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
# Neither step may hold the install: each gets a bounded time (QUORVEL_INSTALL_STEP_TIMEOUT
# seconds, 20 when unset), and one that fails or runs out of it is a warning, not an error.
set(step_timeout 20)
if(NOT "$ENV{QUORVEL_INSTALL_STEP_TIMEOUT}" STREQUAL "")
  set(step_timeout "$ENV{QUORVEL_INSTALL_STEP_TIMEOUT}")
endif()
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" "${applications}" TIMEOUT ${step_timeout}
                  RESULT_VARIABLE database)
  if(NOT database EQUAL 0)
    message(WARNING "update-desktop-database could not index ${applications}: ${database}")
  endif()
endif()
find_program(XDG_MIME xdg-mime)
if(XDG_MIME)
  execute_process(COMMAND "${XDG_MIME}" default quorvel-desktop.desktop x-scheme-handler/quorvel
                  TIMEOUT ${step_timeout} RESULT_VARIABLE mime)
  if(NOT mime EQUAL 0)
    message(WARNING "xdg-mime could not register quorvel-desktop.desktop for quorvel: links: ${mime}")
  endif()
else()
  message(WARNING "xdg-mime is missing: quorvel: links are not registered")
endif()
