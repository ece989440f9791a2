# Tests of the temporary disk, dismounting and automatic mounts pages.
cv_test(hub_option_values_test SOURCES tests/option_values_test.cpp LIBS cvhub_option_values)
