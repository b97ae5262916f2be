# The hardening that Debian gives its packages, for every build that users run: the stack
# protector, fortified libc calls, position-independent executables and read-only relocations
# bound at start (full RELRO). The sanitizer builds go without: they check the same faults
# their own way, and fortified calls would hide some of them from the address sanitizer.
option(KL_HARDEN "Build with the stack protector, fortified libc calls, PIE and full RELRO" ON)
if(NOT KL_HARDEN OR KL_SANITIZE)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
# glibc fortifies optimised code only, and warns about the definition anywhere else; a
# packager's build type None brings its own (Debian's CPPFLAGS do).
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
