# Installing the SDK and packaging it for Debian.
#
#   <prefix>/lib/                 the shared libraries (VelkEncoderAPI.so, ...)
#   <prefix>/lib/velk/modules/    the filter modules
#   <prefix>/bin/velk-regsvr, velk-cards, velk-proppage
#   <prefix>/include/velk/        the public headers; the platform headers
#                                 they include in include/velk/platform/
#   <prefix>/lib/pkgconfig/       one .pc file per library
#   <prefix>/lib/cmake/Velk/      find_package(Velk CONFIG COMPONENTS ...)
#
# Everything finds everything else through $ORIGIN-relative run paths, so
# the tree works under any prefix. Component "runtime" becomes the velk-sdk
# package, "dev" velk-sdk-dev.

set(VELK_INSTALL_LIBDIR lib)
set(VELK_INSTALL_MODULEDIR lib/velk/modules)
set(VELK_INSTALL_INCLUDEDIR include/velk)
set(VELK_INSTALL_CMAKEDIR lib/cmake/Velk)
set(VELK_INSTALL_PCDIR lib/pkgconfig)
set(VELK_SHLIB_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Called by velk_add_library: `name` is installed, gets a pkg-config file of
# its name and the CMake component `package` (Velk::<name>).
function(velk_install_library name package)
  set_property(GLOBAL APPEND PROPERTY VELK_LIBRARY_TARGETS ${name})
  set_target_properties(${name} PROPERTIES VELK_PACKAGE_COMPONENT ${package} VELK_PUBLIC_INCLUDES "${ARGN}")
endfunction()

# The headers below `dir` that `headers` include, directly or through one
# another (by name, whatever the preprocessor conditions).
function(velk_included_headers dir out)
  set(seen "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo h)
    file(STRINGS ${h} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name "${line}")
      set(found ${dir}/${name})
      if(EXISTS ${found} AND NOT IS_DIRECTORY ${found})
        if(NOT found IN_LIST seen)
          list(APPEND seen ${found})
          list(APPEND todo ${found})
        endif()
      endif()
    endforeach()
  endwhile()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN} ${seen})
  list(SORT seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A pkg-config file: its template here, written out at install time
# (cmake/velk_write_pc.cmake) so that its prefix is the one installed to
# (cmake --install --prefix P, or /usr in the package).
function(velk_install_pkgconfig name description requires libs cflags)
  set(template ${CMAKE_BINARY_DIR}/velk-install/${name}.pc.in)
  file(CONFIGURE OUTPUT ${template} @ONLY CONTENT [==[prefix=%PREFIX%
libdir=${prefix}/@VELK_INSTALL_LIBDIR@
includedir=${prefix}/include

Name: @name@
Description: @description@
Version: @PROJECT_VERSION@
Requires: @requires@
Libs: @libs@%RPATH%
Cflags: @cflags@
]==])
  install(CODE "set(VELK_PC_TEMPLATE \"${template}\")
set(VELK_PC_DESTINATION \"${VELK_INSTALL_PCDIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/velk_write_pc.cmake\")" COMPONENT dev)
endfunction()

# Debian's copyright and changelog for each package.
function(velk_install_package_docs package)
  set(dir ${CMAKE_BINARY_DIR}/velk-install/doc/${package})
  file(MAKE_DIRECTORY ${dir})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${dir}/copyright COPYONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${dir}/changelog @ONLY)
  velk_gzip(${dir}/changelog)
  set(component runtime)
  if(package MATCHES "-dev$")
    set(component dev)
  endif()
  install(FILES ${dir}/copyright ${dir}/changelog.gz DESTINATION share/doc/${package} COMPONENT ${component})
endfunction()

# Compresses `file` in place into file.gz as Debian wants it (no name or time
# stamp inside).
function(velk_gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

# The install rules of every library, module and tool, the headers,
# pkg-config and CMake files, and the Debian packages (cpack -G DEB).
function(velk_install)
  get_property(libs GLOBAL PROPERTY VELK_LIBRARY_TARGETS)
  get_property(all_modules GLOBAL PROPERTY VELK_MODULE_TARGETS)
  set(modules "")
  foreach(m IN LISTS all_modules)
    get_target_property(dir ${m} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(NOT rel MATCHES "^(tests|bench|fuzz)(/|$)")
      list(APPEND modules ${m})
    endif()
  endforeach()

  set_target_properties(velkplatform ${libs} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(${modules} PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
  set_target_properties(velk-regsvr velk-cards velk-proppage PROPERTIES INSTALL_RPATH "$ORIGIN/../${VELK_INSTALL_LIBDIR}")
  install(TARGETS velkplatform ${libs} LIBRARY DESTINATION ${VELK_INSTALL_LIBDIR} COMPONENT runtime
    PERMISSIONS ${VELK_SHLIB_PERMISSIONS})
  install(TARGETS ${modules} LIBRARY DESTINATION ${VELK_INSTALL_MODULEDIR} COMPONENT runtime
    PERMISSIONS ${VELK_SHLIB_PERMISSIONS})
  # The tools: registration, the simulated capture cards and the property
  # frame of a filter.
  install(TARGETS velk-regsvr velk-cards velk-proppage RUNTIME DESTINATION bin COMPONENT runtime)
  foreach(tool velk-regsvr velk-cards velk-proppage)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${tool}.1 ${CMAKE_BINARY_DIR}/velk-install/${tool}.1 COPYONLY)
    velk_gzip(${CMAKE_BINARY_DIR}/velk-install/${tool}.1)
    install(FILES ${CMAKE_BINARY_DIR}/velk-install/${tool}.1.gz DESTINATION share/man/man1 COMPONENT runtime)
  endforeach()

  # Headers: each library's public ones and the shared filter interfaces
  # side by side, the platform headers they reach in a folder of their own.
  file(GLOB public CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/include/*.h)
  foreach(l IN LISTS libs)
    get_target_property(dirs ${l} VELK_PUBLIC_INCLUDES)
    foreach(d IN LISTS dirs)
      file(GLOB h CONFIGURE_DEPENDS ${d}/*.h)
      list(APPEND public ${h})
    endforeach()
  endforeach()
  set(platform_include ${PROJECT_SOURCE_DIR}/platform/include)
  # velk_cards.h with them: the simulated cards a program can set up.
  velk_included_headers(${platform_include} platform_headers ${public} ${platform_include}/velk_cards.h)
  list(APPEND platform_headers ${platform_include}/velk_cards.h)
  list(REMOVE_DUPLICATES platform_headers)
  install(FILES ${public} DESTINATION ${VELK_INSTALL_INCLUDEDIR} COMPONENT dev)
  install(FILES ${platform_headers} DESTINATION ${VELK_INSTALL_INCLUDEDIR}/platform COMPONENT dev)

  # pkg-config: the platform, then each library requiring it; "-l:name.so"
  # links a library named without the "lib" prefix.
  velk_install_pkgconfig(velkplatform "Velkora SDK platform layer (Win32, COM and DirectShow services)" ""
    "-L\${libdir} -lvelkplatform" "-I\${includedir}/velk/platform")
  set(components "")
  foreach(l IN LISTS libs)
    get_target_property(c ${l} VELK_PACKAGE_COMPONENT)
    velk_install_pkgconfig(${l} "Velkora SDK library ${l}" velkplatform "-L\${libdir} -l:${l}.so" "-I\${includedir}/velk")
    string(APPEND components "velk_component(${c} ${l})\n")
  endforeach()

  # The CMake package.
  include(CMakePackageConfigHelpers)
  set(VELK_PACKAGE_COMPONENTS "${components}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VelkConfig.cmake.in ${CMAKE_BINARY_DIR}/velk-install/VelkConfig.cmake @ONLY)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/velk-install/VelkConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/velk-install/VelkConfig.cmake ${CMAKE_BINARY_DIR}/velk-install/VelkConfigVersion.cmake
    DESTINATION ${VELK_INSTALL_CMAKEDIR} COMPONENT dev)

  velk_install_package_docs(velk-sdk)
  velk_install_package_docs(velk-sdk-dev)
  velk_package()
endfunction()

# CPack: velk-sdk_<version>_amd64.deb and velk-sdk-dev_<version>_amd64.deb.
macro(velk_package)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME velk-sdk)
  set(CPACK_PACKAGE_VENDOR "Velkora")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velkora SDK team <sdk@velkora.org>")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The modules' dependency on the platform library is inside the package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME velk-sdk)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # The H.264 encoder module loads x264 at run time.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libx264-164")
  # The libraries in /usr/lib go through ldconfig's trigger.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Velkora media SDK: libraries, filter modules and velk-regsvr
The recording and colour-conversion libraries of the Velkora media SDK, the
filter modules they create, the platform layer they run on and velk-regsvr,
which registers the modules for the user running it:
velk-regsvr --all /usr/lib/velk/modules")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME velk-sdk-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEV_DESCRIPTION "Velkora media SDK: headers, pkg-config and CMake files
The public C headers of the Velkora media SDK libraries and the platform
headers they include, pkg-config files (VelkEncoderAPI, vlqcolor,
velkplatform) and the CMake package (find_package(Velk CONFIG)).")
  include(CPack)
endmacro()
