# kn_library(<name> [VIEWS] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [TESTS ...] [TEST_DEPS ...])
#
# One static library per folder. Its tests (the *_test.cpp files beside the code) become one test
# executable, kn_<name>_test, registered with CTest and linked with the shared test main. VIEWS marks a
# library of Qt Widgets views, whose tests run inside a QApplication.
set(KN_WARNINGS -Wall -Wextra)
option(KN_UNITY_TESTS "Compile each test program's files in batches" OFF)

function(kn_library name)
  cmake_parse_arguments(KN "VIEWS" "" "SOURCES;DEPS;PRIVATE_DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(kn_${name} STATIC ${KN_SOURCES})
  target_include_directories(kn_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(kn_${name} PRIVATE ${KN_WARNINGS})
  target_link_libraries(kn_${name} PUBLIC ${KN_DEPS} PRIVATE ${KN_PRIVATE_DEPS})
  if(KN_TESTS)
    if(KN_VIEWS)
      kn_test(${name} VIEWS SOURCES ${KN_TESTS} DEPS kn_${name} ${KN_TEST_DEPS})
    else()
      kn_test(${name} SOURCES ${KN_TESTS} DEPS kn_${name} ${KN_TEST_DEPS})
    endif()
  endif()
endfunction()

# kn_test(<name> [VIEWS|LOOKS] SOURCES ... [DEPS ...]): a test executable kn_<name>_test on the shared test
# main. LOOKS: screenshot tests, on the main that pins the font and style (testing/test_main_looks.cpp).
function(kn_test name)
  cmake_parse_arguments(KN "VIEWS;LOOKS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(kn_${name}_test ${KN_SOURCES})
  target_compile_options(kn_${name}_test PRIVATE ${KN_WARNINGS})
  kn_use_pch(kn_${name}_test)
  # The code under test sits in the libraries, built -O2; a test's own objects are mostly the templates
  # of GoogleTest, JSON and the fakes, which -O1 compiles in a fraction of the time (-Og, a little faster
  # still, takes the standard library's regular expressions for using uninitialized members). A batch of
  # test files can compile as one object, so that what they share is compiled once (KN_UNITY_TESTS); the
  # names a test file keeps to itself must therefore differ from those of the other tests of its folder.
  # Batches are off by default: they change the order the tests run in, and a few tests still depend on
  # what an earlier test left behind.
  target_compile_options(kn_${name}_test PRIVATE -O1)
  if(KN_UNITY_TESTS)
    set_target_properties(kn_${name}_test PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    # GCC takes every file a batch includes for a header, and a test of a fixture in an anonymous
    # namespace for a header's class that other objects could see differently. A batch is one object, so
    # nothing can; without batches the warning stays on.
    target_compile_options(kn_${name}_test PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(KN_LOOKS)
    target_link_libraries(kn_${name}_test PRIVATE ${KN_DEPS} kn_test_main_looks)
  elseif(KN_VIEWS)
    target_link_libraries(kn_${name}_test PRIVATE ${KN_DEPS} kn_test_main_widgets)
  else()
    target_link_libraries(kn_${name}_test PRIVATE ${KN_DEPS} kn_test_main)
  endif()
  if(NOT KN_WANTED)  # a folder that a partial build reads only for its libraries
    return()
  endif()
  add_test(NAME ${name} COMMAND kn_${name}_test)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endfunction()

# kn_built(<var> <targets>...): sets <var> to whether this build makes every one of the targets: false
# for a name that is no target, and for a target of a folder that a partial build (KN_ONLY) leaves out.
function(kn_built var)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      set(${var} FALSE PARENT_SCOPE)
      return()
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(NOT imported)
      get_target_property(dir ${target} SOURCE_DIR)
      get_directory_property(excluded DIRECTORY ${dir} EXCLUDE_FROM_ALL)
      if(excluded)
        set(${var} FALSE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${var} TRUE PARENT_SCOPE)
endfunction()

# kn_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark program, built always, run by `make bench`.
function(kn_bench name)
  cmake_parse_arguments(KN "" "" "SOURCES;DEPS" ${ARGN})
  if(KN_ONLY)  # a partial build leaves out benchmarks of folders it does not build
    kn_built(built ${KN_DEPS})
    if(NOT built)
      return()
    endif()
  endif()
  add_executable(kn_${name}_bench ${KN_SOURCES})
  target_compile_options(kn_${name}_bench PRIVATE ${KN_WARNINGS})
  target_link_libraries(kn_${name}_bench PRIVATE ${KN_DEPS} kn_bench_main)
  set_property(GLOBAL APPEND PROPERTY KN_BENCHES kn_${name}_bench)
endfunction()

# kn_fuzz(<name> SOURCES ... DEPS ...): a harness defining LLVMFuzzerTestOneInput. Normal builds link it to
# the replay driver and register "fuzz_<name>", which feeds every file of fuzz/corpus/<name>/; with
# KN_FUZZ the harness links libFuzzer instead and is run by `make fuzz`.
function(kn_fuzz name)
  cmake_parse_arguments(KN "" "" "SOURCES;DEPS" ${ARGN})
  kn_built(built ${KN_DEPS})  # a partial build that leaves out the parser's library
  if(NOT built)
    return()
  endif()
  add_executable(kn_${name}_fuzz ${KN_SOURCES})
  target_compile_options(kn_${name}_fuzz PRIVATE ${KN_WARNINGS})
  target_link_libraries(kn_${name}_fuzz PRIVATE ${KN_DEPS})
  if(KN_FUZZ)
    target_link_options(kn_${name}_fuzz PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(kn_${name}_fuzz PRIVATE kn_fuzz_replay)
    add_test(NAME fuzz_${name} COMMAND kn_${name}_fuzz ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY KN_FUZZERS ${name})
endfunction()
