# Installs the browser application's npm packages from the lock file, once
# per lock-file content. Several build trees share client/node_modules, so
# the check and the install run under a file lock, and a marker in
# node_modules records which lock file it was installed from.
#   cmake -DNPM=npm -DCLIENT_DIR=client [-DSTAMP=file-to-touch] -P npm_ci.cmake
file(SHA256 "${CLIENT_DIR}/package-lock.json" want)
set(marker "${CLIENT_DIR}/node_modules/.kelvra-lock-sha")
file(LOCK "${CLIENT_DIR}/.npm-ci.lock" GUARD PROCESS TIMEOUT 900)
set(have "")
if(EXISTS "${marker}")
  file(READ "${marker}" have)
  string(STRIP "${have}" have)
endif()
if(NOT have STREQUAL want)
  message(STATUS "npm ci in ${CLIENT_DIR}")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${CLIENT_DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${result})")
  endif()
  file(WRITE "${marker}" "${want}\n")
endif()
file(LOCK "${CLIENT_DIR}/.npm-ci.lock" RELEASE)
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
