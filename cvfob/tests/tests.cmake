# The layer's own parts; the layer as a whole is tested from tests/tokens.
cv_test(cvfob_wire_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_test.cpp LIBS cvfob_wire)
cv_test(cvfob_lock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/global_lock_test.cpp LIBS cvfob_support)
cv_test(cvfob_gui_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_test.cpp LIBS cvfob_support LABELS gui)

cv_test(cvfob_texts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/texts_test.cpp LIBS cvfob_support cvfob_wire)
add_dependencies(cvfob_texts_test language_files)

# The dialogs, translated from a language file whose texts differ from their keys.
set(cvfob_test_language ${CMAKE_CURRENT_BINARY_DIR}/cvfob_test_texts.hib)
add_custom_command(
  OUTPUT ${cvfob_test_language}
  COMMAND hibc ${CMAKE_CURRENT_LIST_DIR}/test_texts.txt ${cvfob_test_language}
  DEPENDS hibc ${CMAKE_CURRENT_LIST_DIR}/test_texts.txt
  COMMENT "Compiling the token layer's test language file"
  VERBATIM)
add_custom_target(cvfob_test_language DEPENDS ${cvfob_test_language})
cv_test(cvfob_dialogs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.cpp LIBS cvfob_support cvfob_dialog_driver
        LABELS gui)
add_dependencies(cvfob_dialogs_test cvfob_test_language)
target_compile_definitions(cvfob_dialogs_test PRIVATE CVFOB_TEST_LANGUAGE_FILE="${cvfob_test_language}")
