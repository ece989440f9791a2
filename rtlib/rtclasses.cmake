# The RT classes of the foundation library: variant value, errors, time and
# text helpers, threads and cross-process guards, byte array, language map.
set(rt_dir ${CMAKE_CURRENT_LIST_DIR})

# The language-file coder model and text rules, shared with the language-file
# compiler (tools/hibc) so that both sides use one model.
add_library(rtlib_coder STATIC
  ${rt_dir}/coder_tree.cpp
  ${rt_dir}/ccoder.cpp
  ${rt_dir}/lang_map_unescape.cpp)

add_library(rtlib STATIC
  ${rt_dir}/rt_error.cpp
  ${rt_dir}/rt_number_text.cpp
  ${rt_dir}/rt_type.cpp
  ${rt_dir}/rt_type_packed.cpp
  ${rt_dir}/lang_map.cpp
  ${rt_dir}/rt_object_name.cpp
  ${rt_dir}/rt_mutex.cpp
  ${rt_dir}/rt_reader_records.cpp
  ${rt_dir}/rt_task_guard.cpp
  ${rt_dir}/rt_subtask.cpp
  ${rt_dir}/rt_time.cpp
  ${rt_dir}/rt_lib_text.cpp
  ${rt_dir}/rt_lib_files.cpp
  ${rt_dir}/rt_byte_array.cpp)
target_link_libraries(rtlib PUBLIC rtlib_coder cv_base cv_library cv_sync Threads::Threads)

# The writing side of language files: their readable source and the coder
# that makes a ".hib" of it (the build's language-file compiler, tools/hibc,
# and tests that make language files of their own use it).
add_library(rtlib_lang_writer STATIC ${rt_dir}/hib_encoder.cpp ${rt_dir}/lang_source.cpp)
target_link_libraries(rtlib_lang_writer PUBLIC rtlib_coder cv_base)
cv_test(lang_writer_test SOURCES ${rt_dir}/tests/hib_encoder_test.cpp ${rt_dir}/tests/lang_source_test.cpp LIBS rtlib_lang_writer)

cv_test(rt_error_test SOURCES ${rt_dir}/tests/rt_error_test.cpp LIBS rtlib)
cv_test(rt_type_test SOURCES ${rt_dir}/tests/rt_type_test.cpp LIBS rtlib)
cv_test(ccoder_test SOURCES ${rt_dir}/tests/ccoder_test.cpp LIBS rtlib_coder)
cv_test(lang_map_test
  SOURCES ${rt_dir}/tests/lang_map_test.cpp ${rt_dir}/tests/lang_map_seeds_test.cpp ${rt_dir}/tests/lang_map_damage_test.cpp
  LIBS rtlib rtlib_lang_writer)
# Its seeds: files written by the language-file compiler, and the language
# files of this build. Beyond a few KiB a file only makes the same decoder
# steps run longer, so inputs are bounded.
cv_fuzz(lang_map_fuzz SOURCES ${rt_dir}/fuzz/lang_map_fuzz.cpp LIBS rtlib RUNS 5000 MAX_LEN 4096
        CORPUS ${rt_dir}/fuzz/corpus ${CRYVANE_DIST_DIR}/Language)
add_dependencies(lang_map_fuzz language_files)
cv_test(rt_threads_test SOURCES ${rt_dir}/tests/rt_threads_test.cpp LIBS rtlib)
cv_test(rt_guard_process_test SOURCES ${rt_dir}/tests/rt_guard_process_test.cpp LIBS rtlib)
cv_test(rt_time_lib_test SOURCES ${rt_dir}/tests/rt_time_lib_test.cpp LIBS rtlib)
