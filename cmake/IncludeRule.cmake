# The include rule as a test (include_rule): every quoted include is spelled with its folder path
# from the repository's root and is found in the include directories of the target that
# compiles it, never beside the including file. So "../net/socketerror.h" fails, and so does
# "net/socketerror.h" in a header of core/ that only net/ and the window compile (the compiler
# would take it there). Included last: it lists the targets of every folder.
#
# Per target a manifest in <build>/includerule/: the folder, the include directories as the
# compiler gets them (with those of everything linked) and the files: its sources of the
# source tree and the headers of its folder (cmake/Headers.cmake). A file of a folder that no
# target lists is held to what the folder's targets see together. cmake/CheckIncludes.cmake
# reads the manifests when the test runs.
function(_udpconsole_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _udpconsole_targets_below("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(udpconsole_include_rule_test)
  set(manifests "${PROJECT_BINARY_DIR}/includerule")
  file(REMOVE_RECURSE "${manifests}")
  _udpconsole_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(includes "$<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>")
    elseif(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    else()
      continue()  # custom targets compile nothing
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    get_target_property(headers ${target} UDPCONSOLE_HEADERS)
    set(files "")
    foreach(file IN LISTS sources headers)
      if(file MATCHES "NOTFOUND$|^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${dir}" NORMALIZE)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${file}" generated)
      if(NOT generated AND file MATCHES "\\.(h|c|cpp)$")
        list(APPEND files "${file}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES files)
    list(JOIN files "\nfile=" files)
    file(GENERATE OUTPUT "${manifests}/${target}.txt" CONTENT
"target=${target}
dir=${dir}
include=$<JOIN:${includes},\ninclude=>
file=${files}
")
  endforeach()
  add_test(NAME include_rule COMMAND ${CMAKE_COMMAND} -DMANIFESTS=${manifests}
    -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckIncludes.cmake)
  set_tests_properties(include_rule PROPERTIES TIMEOUT 60)
endfunction()
