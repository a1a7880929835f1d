# Install time: writes the pkg-config file VELK_PC_TEMPLATE (name.pc.in)
# with the prefix installed to and installs it into VELK_PC_DESTINATION. A
# prefix outside the linker's default folders puts a run path on the
# program's link line, so the program finds the libraries there.
file(READ "${VELK_PC_TEMPLATE}" pc)
set(rpath "")
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  set(rpath " -Wl,-rpath,\${libdir}")
endif()
string(REPLACE "%PREFIX%" "${CMAKE_INSTALL_PREFIX}" pc "${pc}")
string(REPLACE "%RPATH%" "${rpath}" pc "${pc}")
string(REGEX REPLACE "\\.in$" "" out "${VELK_PC_TEMPLATE}")
file(WRITE "${out}" "${pc}")
file(INSTALL "${out}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELK_PC_DESTINATION}")
