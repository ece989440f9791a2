# Tests of the event script engine.
set(script_tests ${CMAKE_CURRENT_LIST_DIR})

# A provider library of our own that records the calls it gets. It sits in the
# tests' folder, the test programs' own folder, where Use finds it.
add_library(ilc_test_provider MODULE ${script_tests}/provider/test_provider.cpp)
set_target_properties(ilc_test_provider PROPERTIES
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CRYVANE_TEST_OUTPUT_DIR})

cv_test(script_compile_test
  SOURCES ${script_tests}/tokenizer_test.cpp ${script_tests}/compile_test.cpp
  LIBS cv_script)

# Providers use the host's RTType and ILMachine, so the test programs export them.
cv_test(script_machine_test
  SOURCES ${script_tests}/machine_test.cpp ${script_tests}/provider_test.cpp ${script_tests}/runner_test.cpp
  LIBS cv_script cv_library)
set_target_properties(script_machine_test PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(script_machine_test ilc_test_provider)
