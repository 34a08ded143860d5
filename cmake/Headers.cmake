# Each library exposes only the headers of its own folder, under the folder's path:
#
#   udpconsole_export_headers(core)              # "core/engine.h" for core and dependents
#   udpconsole_export_headers(udpcmd PRIVATE)    # "udpcmd/localetext.h" for udpcmd alone
#
# The headers (*.h directly in the calling folder, not in its subfolders) are linked into
# <build>/include/<target>/<folder>/, and that include directory is given to the target and,
# unless PRIVATE, to whatever links it. So a library can include what it links and nothing
# else: "net/udpclient.h" does not compile in core/, nor "window/mainwindow.h" in net/.
function(udpconsole_export_headers target)
  set(scope PUBLIC)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}/${folder}")
  # CONFIGURE_DEPENDS: a header added or removed later redoes the links on the next build.
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(header IN LISTS headers)
    get_filename_component(name "${header}" NAME)
    file(CREATE_LINK "${header}" "${root}/${folder}/${name}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} "${root}")
  # for the include rule's test (cmake/IncludeRule.cmake)
  set_property(TARGET ${target} APPEND PROPERTY UDPCONSOLE_HEADERS ${headers})
endfunction()
