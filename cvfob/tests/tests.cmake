# The layer's own parts; the layer as a whole is tested from tests/tokens.
cv_test(cvfob_wire_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_test.cpp LIBS cvfob_wire)
cv_test(cvfob_lock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/global_lock_test.cpp LIBS cvfob_support)
cv_test(cvfob_gui_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_test.cpp LIBS cvfob_support LABELS gui)
set_tests_properties(cvfob_gui_test PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)

