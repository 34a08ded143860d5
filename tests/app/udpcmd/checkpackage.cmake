# Builds the Debian package from what the build directory holds, into a scratch directory, and
# checks it: both programs, the desktop file and the icon in its file list, the Qt libraries
# among its dependencies, the maintainer set, and the packaged udpcmd runs.
#
# cmake -DCPACK=... -DBUILD_DIR=... -DOUT_DIR=... -DVERSION=... -P checkpackage.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${BUILD_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}")
file(GLOB debs "${OUT_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${OUT_DIR}, found ${count}: ${debs}")
endif()

run(dpkg-deb -c "${debs}")
set(files "${out}")
foreach(wanted
    " ./usr/bin/udpconsole\n"
    " ./usr/bin/udpcmd\n"
    " ./usr/share/applications/udpconsole\\.desktop\n"
    " ./usr/share/icons/hicolor/[^ ]+/apps/udpconsole\\.(svg|png)\n")
  if(NOT files MATCHES "${wanted}")
    message(FATAL_ERROR "the package lacks ${wanted}; it holds:\n${files}")
  endif()
endforeach()

run(dpkg-deb -f "${debs}" Depends Maintainer)
foreach(wanted "libqt6core6" "libqt6gui6" "libqt6widgets6" "Maintainer: [^ \n]")
  if(NOT out MATCHES "${wanted}")
    message(FATAL_ERROR "the control fields lack ${wanted}:\n${out}")
  endif()
endforeach()

run(dpkg-deb -x "${debs}" "${OUT_DIR}/root")
run("${OUT_DIR}/root/usr/bin/udpcmd" --version)
if(NOT out STREQUAL "udpcmd ${VERSION}\n")
  message(FATAL_ERROR "the packaged udpcmd says: ${out}")
endif()
message(STATUS "package ${debs} checked")
