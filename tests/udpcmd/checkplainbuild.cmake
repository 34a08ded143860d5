# The plain build as Debian's packaging helpers make it: the sources configured with CMake's
# default generator (Unix Makefiles) in PLAIN_BUILD_DIR, with the build directory's type,
# compilers, flags and maintainer and without the tests, built PLAIN_JOBS at a time and
# packaged. Its packages must be those of the build directory: the same names, and in each the
# same files with the same modes, owners, sizes and times, and the same control fields. (The
# bytes of the programs differ in the compiler's build ID alone, which follows the build
# folder.)
#
# cmake -DCPACK=... -DBUILD_DIR=... -DSOURCE_DIR=... -DPLAIN_BUILD_DIR=... -DPLAIN_JOBS=...
#       -DOUT_DIR=... -P checkplainbuild.cmake
#
# PLAIN_BUILD_DIR is kept from run to run: the first run compiles the programs, later ones
# only what changed.
file(REMOVE_RECURSE "${OUT_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(settings CMAKE_BUILD_TYPE CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_C_FLAGS CMAKE_CXX_FLAGS
             CMAKE_EXE_LINKER_FLAGS CMAKE_COMPILE_WARNING_AS_ERROR UDPCONSOLE_MAINTAINER)
load_cache("${BUILD_DIR}" READ_WITH_PREFIX main_ ${settings})
set(options -DBUILD_TESTING=OFF)
foreach(entry IN LISTS settings)
  list(APPEND options "-D${entry}=${main_${entry}}")
endforeach()
if(NOT EXISTS "${PLAIN_BUILD_DIR}/CMakeCache.txt")
  list(APPEND options -G "Unix Makefiles")
endif()
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${PLAIN_BUILD_DIR}" ${options})
run("${CMAKE_COMMAND}" --build "${PLAIN_BUILD_DIR}" -j${PLAIN_JOBS})

# Each package as its name, its files and its control fields.
function(describe build out_dir result)
  run("${CPACK}" -G DEB --config "${build}/CPackConfig.cmake" -B "${out_dir}")
  file(GLOB debs "${out_dir}/*.deb")
  if(NOT debs)
    message(FATAL_ERROR "cpack made no package of ${build}")
  endif()
  set(text "")
  foreach(deb IN LISTS debs)
    get_filename_component(name "${deb}" NAME)
    run(dpkg-deb -c "${deb}")
    set(files "${out}")
    run(dpkg-deb -f "${deb}")
    string(APPEND text "== ${name}\n${files}${out}")
  endforeach()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

describe("${BUILD_DIR}" "${OUT_DIR}/main" main)
describe("${PLAIN_BUILD_DIR}" "${OUT_DIR}/plain" plain)
if(NOT main STREQUAL plain)
  file(WRITE "${OUT_DIR}/main.txt" "${main}")
  file(WRITE "${OUT_DIR}/plain.txt" "${plain}")
  execute_process(COMMAND diff -u "${OUT_DIR}/main.txt" "${OUT_DIR}/plain.txt"
                  OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "the plain build (Unix Makefiles, ${PLAIN_BUILD_DIR}) packages "
                      "otherwise than ${BUILD_DIR}:\n${difference}")
endif()
message(STATUS "the plain build (Unix Makefiles) gives the same packages")
