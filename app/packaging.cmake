# `cpack` in the build folder makes a Debian package of everything that `cmake --install` puts under
# /usr. The dependencies are the runtime libraries of the Debian 12 packages the build uses; the
# browser tiers want Chromium and its driver, which the program runs but does not need to start.
string(REGEX MATCH "^[0-9]+" icu_major "${ICU_VERSION}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornquist)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vornquist developers")
set(CPACK_PACKAGE_CONTACT "The Vornquist developers <maintainers@vornquist.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a website into a source-grounded knowledge package")
set(CPACK_PACKAGE_DESCRIPTION
    "Vornquist fetches the public pages of one website, extracts their text, image references and\n\
keyword-matched sentences, and writes a JSON knowledge base and export files into a project folder.\n\
It comes as a desktop window (vornquist) and a command without a display (vornquist-cli).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4), qt6-qpa-plugins (>= 6.4), \
libqt6keychain1 (>= 0.13), libsecret-1-0 (>= 0.20), \
libcurl4 (>= 7.88), libxml2 (>= 2.9.14), libicu${icu_major}, zlib1g (>= 1:1.2.13), libstdc++6 (>= 12), libc6 (>= 2.36)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium, chromium-driver")
include(CPack)
