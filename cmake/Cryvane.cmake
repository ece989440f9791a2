# Build conventions shared by every folder.

add_compile_options(-Wall -Wextra)
# The developer build keeps line tables only: backtraces, sanitizer reports
# and gdb's stepping keep file and line, and compiling takes about a third
# less time than with full debug information. For variables in a debugger,
# configure -DCMAKE_BUILD_TYPE=Debug.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
# Warnings stop CI and developer builds (scripts/build.sh turns this on); a
# packager's plain build with another compiler version only reports them.
if(CRYVANE_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 at -O3 (the Release build) reports overlaps and out-of-bounds copies
# that cannot happen inside inlined std::string and std::vector code: known
# false positives. The developer build (-O2) keeps these warnings as errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict> $<$<CONFIG:Release>:-Wno-array-bounds>
                      $<$<CONFIG:Release>:-Wno-stringop-overflow> $<$<CONFIG:Release>:-Wno-stringop-overread>)
endif()

if(CRYVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds give every library coverage counters, so that libFuzzer sees the
# code its inputs reach; only the fuzz targets link libFuzzer itself.
if(CRYVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

set(CRYVANE_TEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/tests)

# cv_test(NAME SOURCES ... [LIBS ...] [LABELS unit|system|gui])
# A GoogleTest executable registered with CTest under its labels (default: unit).
function(cv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} cv_build_paths GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CRYVANE_TEST_OUTPUT_DIR})
  # The test's own code is optimised for compiling fast; the code it tests
  # keeps the build's optimisation.
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY CRYVANE_TESTS_${label} ${name})
  endforeach()
  if("gui" IN_LIST T_LABELS)
    # Widgets are driven without a display.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
endfunction()

# cv_plugin(NAME FOLDER SOURCES ... [LIBS ...])
# A plug-in library loaded by file name from a subfolder of the installation
# folder (CryptPlugins, Tokens): no "lib" prefix, so the file is NAME.so.
function(cv_plugin name folder)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CRYVANE_DIST_DIR}/${folder})
  cv_exports_only(${name})
endfunction()

# cv_fuzz(NAME SOURCES ... [LIBS ...] [RUNS n] [CORPUS dir ...] [DICT file] [MAX_LEN bytes])
# A fuzz target defining LLVMFuzzerTestOneInput. With CRYVANE_FUZZ it is a
# libFuzzer binary; otherwise it links a small driver that replays the corpus
# and a bounded number of mutated inputs. Either way CTest runs it (label fuzz).
# The CORPUS folders hold the seeds and are only read (new inputs go to a
# folder in the build tree); DICT names a libFuzzer dictionary of the format's
# keywords; MAX_LEN bounds an input (longer seeds are cut) where long inputs
# reach no more code and only slow the search. Every target is also listed
# for scripts/fuzz.sh and built by the target cv_fuzz_targets.
function(cv_fuzz name)
  cmake_parse_arguments(F "" "RUNS;DICT;MAX_LEN" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  set(max_len 65536)
  if(F_MAX_LEN)
    set(max_len ${F_MAX_LEN})
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CRYVANE_TEST_OUTPUT_DIR})
  set(args -runs=${F_RUNS} -seed=1 -max_len=${max_len})
  if(F_DICT)
    list(APPEND args -dict=${F_DICT})
  endif()
  if(CRYVANE_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE cv_fuzz_driver)
  endif()
  if(F_CORPUS)
    # libFuzzer writes new inputs into the first corpus folder: give it a scratch copy.
    set(scratch ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    add_test(NAME ${name} COMMAND sh -c "mkdir -p '${scratch}' && exec \"$0\" \"$@\"" $<TARGET_FILE:${name}> ${args} ${scratch} ${F_CORPUS})
  else()
    add_test(NAME ${name} COMMAND ${name} ${args})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 900)
  set_property(GLOBAL APPEND PROPERTY CRYVANE_TESTS_fuzz ${name})

  # For scripts/fuzz.sh, one item a line: name, binary, dictionary and
  # maximum input length (each an empty line when not given), then the seed
  # folders.
  string(REPLACE ";" "\n" seeds "${F_CORPUS}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt
       CONTENT "${name}\n$<TARGET_FILE:${name}>\n${F_DICT}\n${F_MAX_LEN}\n${seeds}\n")
  if(NOT TARGET cv_fuzz_targets)
    add_custom_target(cv_fuzz_targets)
  endif()
  add_dependencies(cv_fuzz_targets ${name})
endfunction()

# cv_bench(NAME SOURCES ... [LIBS ...])
# A benchmark program, built into build/bench (not the installation folder).
function(cv_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} cv_build_paths Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# cv_dist_target()
# The target cv_dist builds what lands in the installation folder: every
# program, library and plug-in whose file goes there (and, through their
# dependencies, the texts and pictures they ship with), but no test,
# benchmark or fuzz target. scripts/run.sh builds only this. Called once, at
# the end of the top-level CMakeLists, when every folder has its targets.
function(cv_dist_target)
  add_custom_target(cv_dist)
  _cv_add_dist_targets(${CMAKE_SOURCE_DIR})
endfunction()

function(_cv_add_dist_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(output ${target} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    cmake_path(IS_PREFIX CRYVANE_DIST_DIR "${output}" NORMALIZE in_dist)
    if(output AND in_dist)
      add_dependencies(cv_dist ${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    _cv_add_dist_targets(${folder})
  endforeach()
endfunction()

# cv_test_label_targets()
# A target per test label, cv_tests_<label> (unit, system, gui, fuzz), that
# builds the tests of that label and, through their dependencies, what they
# start and load: a build for some labels only (the sanitizer build's unit and
# fuzz tests) builds nothing else. Called once, after every folder.
function(cv_test_label_targets)
  foreach(label unit system gui fuzz)
    add_custom_target(cv_tests_${label})
    get_property(tests GLOBAL PROPERTY CRYVANE_TESTS_${label})
    if(tests)
      add_dependencies(cv_tests_${label} ${tests})
    endif()
  endforeach()
endfunction()

# cv_exports_only(TARGET)
# A shared library whose only visible symbols are its exports: hidden by
# default, the static libraries linked in kept private. Every symbol resolves
# at link time, except in sanitizer and fuzz builds, where the sanitizer and
# coverage runtime comes from the loading executable.
function(cv_exports_only target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  if(NOT CRYVANE_SANITIZE AND NOT CRYVANE_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
