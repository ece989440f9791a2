# The host's tests, with small plug-ins of their own, built beside the tests
# rather than into the installation's plug-in folder.
set(cvcipher_test_plugin_dir ${CRYVANE_TEST_OUTPUT_DIR}/cvcipher_plugins)
cv_plugin(cvcipher_test_plugin_a cvcipher_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_plugin.cpp)
cv_plugin(cvcipher_test_plugin_b cvcipher_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_plugin.cpp)
target_compile_definitions(cvcipher_test_plugin_b PRIVATE TEST_PLUGIN_B)
cv_plugin(cvcipher_test_no_entry cvcipher_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/no_entry_plugin.cpp)
set(cvcipher_test_plugins cvcipher_test_plugin_a cvcipher_test_plugin_b cvcipher_test_no_entry)
set_target_properties(${cvcipher_test_plugins} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${cvcipher_test_plugin_dir})

cv_test(cipher_host_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cipher_host_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cipher_host_concurrency_test.cpp
  LIBS cvcipher ${CMAKE_DL_LIBS})
add_dependencies(cipher_host_test ${cvcipher_test_plugins})

cv_test(context_handles_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/context_handles_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/context_handles.cpp)

# Loads the library itself (after setting up the registry), so it does not link it.
cv_test(cipher_host_logging_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cipher_host_logging_test.cpp
  LIBS cv_registry ${CMAKE_DL_LIBS})
add_dependencies(cipher_host_logging_test cvcipher cvcipher_test_plugin_a)

# The wide variant beside a copy of the open cipher plug-in: the
# re-encryption's tests load this folder to meet headers of another length.
set(cvcipher_recrypt_plugin_dir ${CRYVANE_TEST_OUTPUT_DIR}/recrypt_plugins)
cv_plugin(cvcipher_test_plugin_wide cvcipher_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_plugin.cpp)
target_compile_definitions(cvcipher_test_plugin_wide PRIVATE TEST_PLUGIN_WIDE)
set_target_properties(cvcipher_test_plugin_wide PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${cvcipher_recrypt_plugin_dir})
add_custom_command(OUTPUT ${cvcipher_recrypt_plugin_dir}/cvalgopen.so
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:cvalgopen> ${cvcipher_recrypt_plugin_dir}/cvalgopen.so
  DEPENDS cvalgopen)
add_custom_target(recrypt_test_plugins DEPENDS ${cvcipher_recrypt_plugin_dir}/cvalgopen.so cvcipher_test_plugin_wide)
