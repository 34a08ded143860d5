# Run by cpack after the (stripped) install into its staging folder, before the package is
# made: takes the sections out of the programs that Debian's dh_strip takes out as well
# (.comment with the compiler's version, .note), so the package's programs match what a
# Debian build of them would hold.
# One folder per package (component) below the staging folder: <component>/usr/bin/<program>.
file(GLOB_RECURSE programs LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/*/bin/*")
foreach(program IN LISTS programs)
  execute_process(
    COMMAND "${CPACK_UDPCONSOLE_STRIP}" --remove-section=.comment --remove-section=.note
            "${program}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()
