# The Debian package cryvane_<version>_amd64.deb (`cpack -G DEB` in the build
# folder, or the `package` target): the installation folder build/dist, whole
# and as built, in /opt/cryvane; the boot unit; the maintainer scripts of
# packaging/. Tests stay in build/tests and are not packaged.
set(CRYVANE_INSTALL_FOLDER opt/cryvane)
install(DIRECTORY ${CRYVANE_DIST_DIR}/ DESTINATION ${CRYVANE_INSTALL_FOLDER} USE_SOURCE_PERMISSIONS)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/cryvane.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cryvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Cryvane developers <cryvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Encrypted virtual disks")
set(CPACK_PACKAGE_DESCRIPTION "Cryvane keeps disks in encrypted image files and mounts them on demand.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Libraries from dpkg-shlibdeps (the package's own ones found beside the
# programs), and the tools the driver host and the mount service run.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CRYVANE_DIST_DIR} ${CRYVANE_DIST_DIR}/CryptPlugins
    ${CRYVANE_DIST_DIR}/Tokens)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3, e2fsprogs, dosfstools, ntfs-3g, fusefat, exfat-fuse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
                                      ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
