# The Debian package, made by `cpack -G DEB` in a build folder (scripts/package does it all).
# It holds exactly what the install rules install, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR Velantic)
set(CPACK_PACKAGE_CONTACT "Velantic <support@${QUORVANE_ORG_DOMAIN}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.${QUORVANE_ORG_DOMAIN}/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps local folders as mirrors of FTP servers")
# Installs into /usr through DESTDIR, so that CMAKE_INSTALL_PREFIX is /usr while the install runs
# and the service's ExecStart names /usr/bin rather than the staging folder. With DESTDIR, CPack
# takes the prefix from CPACK_INSTALL_PREFIX, which would otherwise be the build's own prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# CPack puts the summary above it as the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvane mirrors folders on FTP and explicit-FTPS servers into local folders.
A download replaces the local copy only after the whole file has arrived, and
local files are deleted only where the server's listing succeeded completely.
.
The package holds the window, quorvane, which runs jobs on their schedules, and
the headless runner, quorvane-mirror, for cron and the systemd user timer
quorvane-mirror@.timer.")
# dpkg-shlibdeps names the libraries the programs link (Qt, libsodium, the C++ runtime).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's extra platform plugins (such as the GLib event loop and input plugins); the X11 one comes
# with libqt6gui6 itself.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
include(CPack)
