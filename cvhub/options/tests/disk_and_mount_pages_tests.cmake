# Tests of the temporary disk, dismounting and automatic mounts pages.
cv_test(hub_disk_and_mount_values_test SOURCES tests/disk_and_mount_values_test.cpp $<TARGET_OBJECTS:cv_file_faults>
        LIBS cvhub_option_values)
cv_test(hub_disk_and_mount_pages_test SOURCES tests/disk_and_mount_pages_test.cpp LIBS cvhub_options LABELS gui)
add_dependencies(hub_disk_and_mount_pages_test language_files)
# GetTokenSig on SoftHSM2 through the real token layer and PKCS #11 plug-in.
cv_test(hub_token_sig_test SOURCES tests/token_sig_test.cpp
        LIBS cvhub_option_values pkcs11_test_support cvfob_dialog_driver cv_image_file Qt6::Widgets LABELS gui)
add_dependencies(hub_token_sig_test cvfob cvalgopen pkcs11 p11shim p11raw)
