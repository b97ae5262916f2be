# The warnings of the project's own code. They are errors only where the project's own tools ask
# for it (CMAKE_COMPILE_WARNING_AS_ERROR), so that another compiler's or a newer one's new
# warnings do not break a user's or a distribution's build.
function(kl_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers
    # g++ 12 reports std::variant and std::optional members as maybe-uninitialized at -O2 where
    # they are not; clang has no such warning and would reject the flag's name.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Registers a GoogleTest executable as one CTest test per case, labelled "unit".
include(GoogleTest)
find_package(GTest REQUIRED)
function(kl_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kl_defaults(${name})
  # g++ 12 at -O3 takes the strings that the tests build from pieces ("a" + std::string(...),
  # replace) for overlapping copies, a known false positive of that release only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION MATCHES "^12\\.")
    target_compile_options(${name} PRIVATE -Wno-restrict)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit ${ARG_PROPERTIES})
endfunction()

# A static library of every .cpp in the current folder (helpers excluded by EXCLUDE regex).
function(kl_folder_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  kl_defaults(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# One GoogleTest executable from every *_test.cpp in the current folder.
function(kl_folder_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(sources)
    kl_unit_test(${name} SOURCES ${sources} LIBS ${ARG_LIBS} PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()
