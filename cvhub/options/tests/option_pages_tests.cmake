# Tests of the temporary disk, dismounting and automatic mounts pages.
cv_test(hub_option_values_test SOURCES tests/option_values_test.cpp LIBS cvhub_option_values)
cv_test(hub_option_pages_test SOURCES tests/option_pages_test.cpp LIBS cvhub_options LABELS gui)
add_dependencies(hub_option_pages_test language_files)
