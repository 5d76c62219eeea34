# Installs the two programs and what a Linux desktop needs to offer them: the desktop entry, the
# icons, the AppStream metainfo, the man pages, the systemd user units and the runner's bash
# completion. `cmake --install BUILD --prefix P` (and DESTDIR) put them at the usual places under P.
include(GNUInstallDirs)

# systemd looks for the user units of packages in lib/systemd/user under /usr and /usr/local
# whatever the environment says; share/systemd/user is found only through XDG_DATA_DIRS (and
# XDG_DATA_HOME, which is the one to pick for a prefix of ~/.local).
set(QUORVANE_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE STRING
    "Folder of the systemd user units, relative to the install prefix")

set(QUORVANE_LINUX_DATA ${PROJECT_SOURCE_DIR}/dist/linux)
set(QUORVANE_LINUX_OUT ${PROJECT_BINARY_DIR}/dist/linux)
set(QUORVANE_ICON_SIZES 16 22 24 32 48 64 128 256 512)

install(TARGETS quorvane quorvane-mirror RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The files named after the application id, with the id, the version and the domain filled in.
configure_file(${QUORVANE_LINUX_DATA}/quorvane.desktop.in
    ${QUORVANE_LINUX_OUT}/${QUORVANE_APP_ID}.desktop @ONLY)
configure_file(${QUORVANE_LINUX_DATA}/quorvane.metainfo.xml.in
    ${QUORVANE_LINUX_OUT}/${QUORVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${QUORVANE_LINUX_OUT}/${QUORVANE_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUORVANE_LINUX_OUT}/${QUORVANE_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icons are drawn by the asset tool at build time, so that they always show the current
# design; the offscreen platform lets the tool paint without a display.
set(QUORVANE_ICON_THEME ${QUORVANE_LINUX_OUT}/hicolor)
set(QUORVANE_ICON_FILES)
foreach(size ${QUORVANE_ICON_SIZES})
    list(APPEND QUORVANE_ICON_FILES
        ${QUORVANE_ICON_THEME}/${size}x${size}/apps/${QUORVANE_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${QUORVANE_ICON_FILES}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
        $<TARGET_FILE:make_assets> --icons ${QUORVANE_ICON_THEME} ${QUORVANE_APP_ID}
        ${QUORVANE_ICON_SIZES}
    DEPENDS make_assets
    COMMENT "Drawing the theme icons")
add_custom_target(quorvane_icons ALL DEPENDS ${QUORVANE_ICON_FILES})
install(DIRECTORY ${QUORVANE_ICON_THEME} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Man pages and the changelog are installed compressed, as man and Debian's tools expect; -n keeps
# the build's time out of the file, so that the same source gives the same bytes.
find_program(QUORVANE_GZIP gzip REQUIRED)
set(QUORVANE_COMPRESSED)
function(quorvane_compressed source name)
    configure_file(${source} ${QUORVANE_LINUX_OUT}/plain/${name} @ONLY)
    set(compressed ${QUORVANE_LINUX_OUT}/compressed/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${QUORVANE_LINUX_OUT}/plain/${name}
            ${QUORVANE_LINUX_OUT}/compressed/${name}
        COMMAND ${QUORVANE_GZIP} -9nf ${QUORVANE_LINUX_OUT}/compressed/${name}
        DEPENDS ${QUORVANE_LINUX_OUT}/plain/${name})
    set(QUORVANE_COMPRESSED ${QUORVANE_COMPRESSED} ${compressed} PARENT_SCOPE)
endfunction()

foreach(page quorvane.1 quorvane-mirror.1)
    quorvane_compressed(${QUORVANE_LINUX_DATA}/${page}.in ${page})
    install(FILES ${QUORVANE_LINUX_OUT}/compressed/${page}.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The licence statement and the release history, where Debian keeps them for every package.
set(QUORVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane)
quorvane_compressed(${PROJECT_SOURCE_DIR}/dist/debian/changelog.in changelog)
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/copyright.in ${QUORVANE_LINUX_OUT}/copyright @ONLY)
install(FILES ${QUORVANE_LINUX_OUT}/compressed/changelog.gz ${QUORVANE_LINUX_OUT}/copyright
    DESTINATION ${QUORVANE_DOC_DIR})
add_custom_target(quorvane_compressed_docs ALL DEPENDS ${QUORVANE_COMPRESSED})

install(FILES ${QUORVANE_LINUX_DATA}/quorvane-mirror.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvane-mirror)

# The service names the runner by its full path, which is known only when installing: `--prefix`
# may differ from the configured prefix. The script writes it straight into the staging tree.
install(FILES ${QUORVANE_LINUX_DATA}/quorvane-mirror@.timer
    DESTINATION ${QUORVANE_SYSTEMD_USER_UNIT_DIR})
install(CODE "set(QUORVANE_SERVICE_TEMPLATE \"${QUORVANE_LINUX_DATA}/quorvane-mirror@.service.in\")
set(QUORVANE_SERVICE_DIR \"${QUORVANE_SYSTEMD_USER_UNIT_DIR}\")
set(QUORVANE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallUserService.cmake)
