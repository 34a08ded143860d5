# Flags for every build of the project, not only the package: the hardening that Debian's
# dpkg-buildflags gives on Debian 12 (with bindnow), optional sanitizers, and no RUNPATH.
#
#   -DUDPCONSOLE_SANITIZE=ON               AddressSanitizer + UndefinedBehaviorSanitizer
#   -DCMAKE_COMPILE_WARNING_AS_ERROR=ON    warnings fail the build (CI sets it)
option(UDPCONSOLE_SANITIZE
       "Build with AddressSanitizer and UndefinedBehaviorSanitizer (halts on the first error)" OFF)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)

if(UDPCONSOLE_SANITIZE)
  # -fno-sanitize-recover: an undefined-behaviour report aborts the program, so a test fails
  # on it instead of printing a line nobody reads.
  set(_udpconsole_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(${_udpconsole_sanitizers} -fno-omit-frame-pointer)
  add_link_options(${_udpconsole_sanitizers})
elseif(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  # Not under the sanitizers: glibc's checked variants (__memcpy_chk and so on) bypass
  # AddressSanitizer's interceptors, so fortified calls would be checked less, not more.
  # Not at -O0 (Debug), where glibc ignores it with a warning. Left alone when the flags of
  # whoever builds (e.g. CPPFLAGS from dpkg-buildflags) already choose a level.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

# qt_standard_project_setup() gives installed programs $ORIGIN:$ORIGIN/../lib, and CMake pads
# the build-tree RUNPATH with as many empty entries to make room for it, so the loader would
# search the current folder first. The programs link only static libraries of their own and Qt
# from the system folders: they need no RUNPATH at all, in the build tree or installed.
set(CMAKE_INSTALL_RPATH "")
