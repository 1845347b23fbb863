# cmake -DINTERFACE=<npm project> -DNPM=<npm> -DOUT=<folder> -P build_interface.cmake
# Runs `npm run build` (the type check, then Vite) into OUT, after checking that the project's
# packages are installed, so a fresh clone is told what to run instead of a missing `tsc`.
if(NOT EXISTS "${INTERFACE}/node_modules/.bin/vite" OR NOT EXISTS "${INTERFACE}/node_modules/.bin/tsc")
  message(FATAL_ERROR "the interface's packages are not installed: run scripts/install-deps.sh "
                      "(or `npm ci` in ${INTERFACE})")
endif()
execute_process(COMMAND "${NPM}" run --silent build -- --outDir "${OUT}" --emptyOutDir --logLevel warn
                WORKING_DIRECTORY "${INTERFACE}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the interface did not build (npm run build: ${built})")
endif()
