# Run by cpack twice, so that two runs on the same sources give the same bytes, whoever runs
# them when: after the install into its staging folder, before the packages are made
# (CPACK_PRE_BUILD_SCRIPTS), and on the packages made (CPACK_POST_BUILD_SCRIPTS,
# CPACK_PACKAGE_FILES set).
#  - Every file in the packages gets the time SOURCE_DATE_EPOCH gives (reproducible-builds.org),
#    which cpack's archives follow. Where it is not set: the time of the last commit of the
#    sources, or, where they are no git checkout of their own, the date of the changelog's top
#    entry (as Debian's tools take it).
#  - The folders are rwxr-xr-x, and the three members of a .deb (debian-binary, control.tar.gz,
#    data.tar.gz) rw-r--r--: the install makes the folders, and cpack the members, under the
#    umask of whoever runs cpack (CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS does not help:
#    mkdir applies the umask to it).
if(DEFINED CPACK_PACKAGE_FILES)
  # The mode field of each member's header (ar: 60 bytes of text; the mode 8 bytes from byte
  # 40, the size 10 from byte 48; the data padded to an even length).
  set(_mode "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
  file(WRITE "${_mode}" "100644  ")
  foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
    file(READ "${_deb}" _magic LIMIT 8)
    if(NOT _magic STREQUAL "!<arch>\n")
      message(FATAL_ERROR "${_deb} is no ar archive")
    endif()
    file(SIZE "${_deb}" _end)
    set(_at 8)
    while(_at LESS _end)
      file(READ "${_deb}" _header OFFSET ${_at} LIMIT 60)
      string(SUBSTRING "${_header}" 48 10 _size)
      string(STRIP "${_size}" _size)
      math(EXPR _mode_at "${_at} + 40")
      execute_process(COMMAND dd "of=${_deb}" bs=1 seek=${_mode_at} count=8 conv=notrunc
                              status=none
                      INPUT_FILE "${_mode}" RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "the member modes of ${_deb} could not be set")
      endif()
      math(EXPR _at "${_at} + 60 + ${_size} + ${_size} % 2")
    endwhile()
  endforeach()
  return()
endif()

file(GLOB_RECURSE _folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_folder IN ITEMS "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" LISTS _folders)
  if(IS_DIRECTORY "${_folder}" AND NOT IS_SYMLINK "${_folder}")
    file(CHMOD "${_folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_epoch "")
  execute_process(COMMAND git -C "${CPACK_UDPCONSOLE_SOURCE_DIR}" rev-parse --show-toplevel
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _top ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_rc EQUAL 0)
    file(REAL_PATH "${_top}" _top)
    file(REAL_PATH "${CPACK_UDPCONSOLE_SOURCE_DIR}" _sources)
    if(_top STREQUAL _sources)
      execute_process(COMMAND git -C "${_sources}" log -1 --format=%ct
                      OUTPUT_VARIABLE _epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
  endif()
  if(NOT _epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_UDPCONSOLE_CHANGELOG}" -STimestamp
                    OUTPUT_VARIABLE _epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
  else()
    message(WARNING "no time for the packages' files (neither git nor dpkg-parsechangelog "
                    "gave one): they get the time of the install")
  endif()
endif()
