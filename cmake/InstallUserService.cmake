# Run by `cmake --install`: writes the runner's systemd user service with the runner's installed
# path in ExecStart. DESTDIR stages the file but stays out of the path, since the unit runs once
# the staged tree is in its place.
if(IS_ABSOLUTE "${QUORVANE_SERVICE_DIR}")
    set(unit_dir "${QUORVANE_SERVICE_DIR}")
else()
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/${QUORVANE_SERVICE_DIR}")
endif()
if(IS_ABSOLUTE "${QUORVANE_BINDIR}")
    set(QUORVANE_INSTALL_BINDIR "${QUORVANE_BINDIR}")
else()
    set(QUORVANE_INSTALL_BINDIR "${CMAKE_INSTALL_PREFIX}/${QUORVANE_BINDIR}")
endif()
set(unit "$ENV{DESTDIR}${unit_dir}/quorvane-mirror@.service")
message(STATUS "Installing: ${unit}")
configure_file("${QUORVANE_SERVICE_TEMPLATE}" "${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
