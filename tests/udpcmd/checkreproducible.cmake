# The packages are reproducible: cpack run twice on the build directory, without
# SOURCE_DATE_EPOCH, the second run a second later, under another umask, time zone and locale,
# gives the same bytes; every file in them has the time of the sources' last commit (where they
# are a git checkout).
#
# cmake -DCPACK=... -DBUILD_DIR=... -DSOURCE_DIR=... -DOUT_DIR=... -P checkreproducible.cmake
file(REMOVE_RECURSE "${OUT_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(config "${BUILD_DIR}/CPackConfig.cmake")
run("${CMAKE_COMMAND}" -E env --unset=SOURCE_DATE_EPOCH
    "${CPACK}" -G DEB --config "${config}" -B "${OUT_DIR}/first")
run(sleep 1)
run("${CMAKE_COMMAND}" -E env --unset=SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati LC_ALL=C
    sh -c "umask 077 && exec \"$0\" \"$@\"" "${CPACK}" -G DEB --config "${config}"
    -B "${OUT_DIR}/second")

file(GLOB firsts RELATIVE "${OUT_DIR}/first" "${OUT_DIR}/first/*.deb")
file(GLOB seconds RELATIVE "${OUT_DIR}/second" "${OUT_DIR}/second/*.deb")
if(NOT firsts OR NOT firsts STREQUAL seconds)
  message(FATAL_ERROR "the two runs made other packages: ${firsts} and ${seconds}")
endif()
# The member listings and the files' listings, to say where two packages differ.
function(describe deb result)
  run(ar tv "${deb}")
  set(text "${out}")
  run("${CMAKE_COMMAND}" -E env TZ=UTC dpkg-deb -c "${deb}")
  set(${result} "${text}${out}" PARENT_SCOPE)
endfunction()
foreach(deb IN LISTS firsts)
  file(SHA256 "${OUT_DIR}/first/${deb}" first)
  file(SHA256 "${OUT_DIR}/second/${deb}" second)
  if(NOT first STREQUAL second)
    describe("${OUT_DIR}/first/${deb}" a)
    describe("${OUT_DIR}/second/${deb}" b)
    message(FATAL_ERROR "${deb} differs between two runs:\n${a}\nand\n${b}")
  endif()
endforeach()

execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --show-toplevel
                RESULT_VARIABLE rc OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(rc EQUAL 0)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE_DIR}" sources)
endif()
if(rc EQUAL 0 AND top STREQUAL sources)
  run("${CMAKE_COMMAND}" -E env TZ=UTC
      git -C "${SOURCE_DIR}" log -1 "--date=format-local:%Y-%m-%d %H:%M" --format=%cd)
  string(STRIP "${out}" committed)
  foreach(deb IN LISTS firsts)
    run("${CMAKE_COMMAND}" -E env TZ=UTC dpkg-deb -c "${OUT_DIR}/first/${deb}")
    string(REGEX MATCHALL "[0-9]+-[0-9]+-[0-9]+ [0-9]+:[0-9]+ \\./" times "${out}")
    list(REMOVE_DUPLICATES times)
    if(NOT times STREQUAL "${committed} ./")
      message(FATAL_ERROR "the files of ${deb} are not of the last commit (${committed}):\n${out}")
    endif()
  endforeach()
else()
  message(STATUS "the sources are no git checkout: the files' time is not checked")
endif()
message(STATUS "two runs gave the same packages: ${firsts}")
