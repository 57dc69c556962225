# A precompiled header for the test programs: the standard library, JSON, fmt, GoogleTest and GoogleMock,
# which every test object parses. One header for all of them instead of one per program: GCC's
# precompiled headers run to a hundred megabytes and more. Off by default: through a precompiled header
# GCC 12 inlines differently and warns of string copies overflowing that do not (a library object and
# test objects compiled one by one showed it; test objects compiled in batches did not).
#
# GCC takes a precompiled header only where the macros it reads and the code model match the object's;
# otherwise it parses the headers again and -Winvalid-pch says so. Every object is therefore built
# position-independent and with -pthread (Qt asks the first of most targets anyway), and links
# kn_pch_requirements for the macros of fmt. clang refuses a header whose macros differ instead of
# falling back, so clang builds (the fuzz build) go without: KN_PCH is for GCC.
option(KN_PCH "Precompile the headers every test object parses (GCC only)" OFF)
set(KN_USE_PCH FALSE)
if(KN_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KN_USE_PCH TRUE)
endif()

add_library(kn_pch_requirements INTERFACE)
target_link_libraries(kn_pch_requirements INTERFACE nlohmann_json::nlohmann_json fmt::fmt)

if(KN_USE_PCH)
  add_library(kn_pch_tests STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/pch.cpp)
  target_include_directories(kn_pch_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(kn_pch_tests PRIVATE kn_pch_requirements GTest::gtest GTest::gmock)
  target_precompile_headers(kn_pch_tests PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/tests.h)
endif()

# kn_use_pch(<target>): the target's objects load the shared precompiled header.
function(kn_use_pch target)
  target_link_libraries(${target} PRIVATE kn_pch_requirements)
  if(KN_USE_PCH)
    target_precompile_headers(${target} REUSE_FROM kn_pch_tests)
    # The header is C++: the C files of a target parse their own.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources)
      set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endif()
endfunction()
