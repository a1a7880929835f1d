# Helpers that make each deliverable one line.

# The public headers of a deliverable as an interface target,
# velk::<name>_headers, for the code that calls it: the given folders, or
# the deliverable's include/ folder when it has one.
function(velk_add_headers name)
  set(dirs ${ARGN})
  if(NOT dirs AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(dirs ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(dirs)
    add_library(${name}_headers INTERFACE)
    target_include_directories(${name}_headers INTERFACE ${dirs})
    target_link_libraries(${name}_headers INTERFACE velkplatform)
    add_library(velk::${name}_headers ALIAS ${name}_headers)
    velk_public_header_dirs(${dirs})
  endif()
endfunction()

# Records folders of a deliverable's public headers in
# VELK_PUBLIC_HEADER_DIRS, which tests/public_headers compiles as C and C++.
# The platform's and the outside stand-ins' own folders are not the SDK's.
function(velk_public_header_dirs)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT rel MATCHES "^(platform|outside)(/|$)")
    set_property(GLOBAL APPEND PROPERTY VELK_PUBLIC_HEADER_DIRS ${ARGN})
  endif()
endfunction()

# A plug-in module (in-process COM server): no "lib" prefix, ".so" suffix,
# only its C entry points exported; its include/ folder becomes
# velk::<name>_headers.
function(velk_add_module name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE velk_module_entry velkplatform ${A_LIBS})
  target_link_options(${name} PRIVATE ${VELK_NO_UNDEFINED})
  if(A_INCLUDES)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
  endif()
  velk_add_headers(${name})
  if(TARGET ${name}_headers)
    target_link_libraries(${name} PRIVATE ${name}_headers)
  endif()
  set_property(GLOBAL APPEND PROPERTY VELK_MODULE_TARGETS ${name})
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/platform(/|$)")
    set_property(GLOBAL APPEND PROPERTY VELK_PLATFORM_MODULE_TARGETS ${name})
  endif()
endfunction()

# A flat-C shared library deliverable: no "lib" prefix so that
# LoadLibraryW(L"name.dll") finds "name.so"; its PUBLIC_INCLUDES become
# velk::<name>_headers and are installed. PACKAGE names its component of the
# installed CMake package (find_package(Velk COMPONENTS ...)), by default
# the library's name.
function(velk_add_library name)
  cmake_parse_arguments(A "" "PACKAGE" "SOURCES;LIBS;PUBLIC_INCLUDES" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE velk_module_entry PUBLIC velkplatform ${A_LIBS})
  target_link_options(${name} PRIVATE ${VELK_NO_UNDEFINED})
  if(A_PUBLIC_INCLUDES)
    velk_add_headers(${name} ${A_PUBLIC_INCLUDES})
    target_link_libraries(${name} PUBLIC ${name}_headers)
  endif()
  if(NOT A_PACKAGE)
    set(A_PACKAGE ${name})
  endif()
  velk_install_library(${name} ${A_PACKAGE} ${A_PUBLIC_INCLUDES})
endfunction()

# Under AddressSanitizer and UBSan the tests' own sources are compiled
# without instrumentation (the runtime is linked, the code under test stays
# instrumented, and heap blocks keep their red zones): it halves their
# compile time. ThreadSanitizer keeps them instrumented, since the tests
# share state with the threads they drive.
function(velk_uninstrumented_test_sources)
  if(NOT VELK_SANITIZE MATCHES "address")
    return()
  endif()
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    if(abs MATCHES "^${PROJECT_SOURCE_DIR}/tests/")
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=all)
    endif()
  endforeach()
endfunction()

# GoogleTest and GoogleMock parsed once for every test program (in trees
# that compile without ccache: the precompiled header's flags carry the
# build folder, so a clone elsewhere would miss the cache): the test
# sources (compiled alike) take the headers velk_test_pch precompiled; C
# sources and sources from outside tests/ (other flags) go without, as do
# the sources interface libraries compile into their users.
function(velk_test_precompiled_headers target)
  if(NOT VELK_TEST_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM velk_test_pch)
  get_property(shared GLOBAL PROPERTY VELK_INTERFACE_SOURCES)
  if(shared)
    set_property(SOURCE ${shared} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endif()
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    if(NOT abs MATCHES "^${PROJECT_SOURCE_DIR}/tests/" OR abs MATCHES "\\.c$")
      set_property(SOURCE ${src} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# A GoogleTest binary; each test case runs in its own process under CTest.
function(velk_add_test name)
  cmake_parse_arguments(A "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE velk_testing velkplatform GTest::gtest GTest::gtest_main ${A_LIBS})
  velk_uninstrumented_test_sources(${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  velk_test_precompiled_headers(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  # One label per test (the discovery script cannot carry lists): "platform"
  # for the platform's own tests, else the given one ("slow" for long
  # end-to-end runs) or "fast".
  set(label ${A_LABELS})
  if(NOT label)
    set(label fast)
    if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/platform(/|$)")
      set(label platform)
    endif()
  endif()
  if(label STREQUAL "platform")
    set_property(GLOBAL APPEND PROPERTY VELK_PLATFORM_TEST_TARGETS ${name})
  endif()
  # SERIAL: real-time end-to-end runs and loads that need the machine, one
  # at a time beside the others.
  set(serial "")
  if(A_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} ENVIRONMENT "VELK_ROOT=${VELK_TEST_ROOT}" ${serial})
endfunction()

# A target that registers each of the given modules into the build tree's
# runtime root.
function(velk_register_target target)
  set(cmds "")
  foreach(m IN LISTS ARGN)
    list(APPEND cmds COMMAND ${CMAKE_COMMAND} -E env VELK_ROOT=${VELK_TEST_ROOT} $<TARGET_FILE:velk-regsvr> /s $<TARGET_FILE:${m}>)
  endforeach()
  add_custom_target(${target} ${cmds} DEPENDS velk-regsvr ${ARGN}
    COMMENT "Registering modules into ${VELK_TEST_ROOT}")
endfunction()

# Writes the list of built modules and the targets that register them:
# register_modules for all, register_platform_modules for the platform's
# own. platform_tests builds only what the platform's tests need.
function(velk_finish_modules)
  get_property(mods GLOBAL PROPERTY VELK_MODULE_TARGETS)
  set(files "")
  foreach(m IN LISTS mods)
    string(APPEND files "$<TARGET_FILE:${m}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/modules.txt CONTENT "${files}")
  get_property(recording_mods GLOBAL PROPERTY VELK_RECORDING_MODULES)
  set(files "")
  foreach(m IN LISTS recording_mods)
    string(APPEND files "$<TARGET_FILE:${m}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/recording-modules.txt CONTENT "${files}")
  get_property(streaming_mods GLOBAL PROPERTY VELK_STREAMING_MODULES)
  set(files "")
  foreach(m IN LISTS streaming_mods)
    string(APPEND files "$<TARGET_FILE:${m}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/streaming-modules.txt CONTENT "${files}")
  get_property(playback_mods GLOBAL PROPERTY VELK_PLAYBACK_MODULES)
  set(files "")
  foreach(m IN LISTS playback_mods)
    string(APPEND files "$<TARGET_FILE:${m}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/playback-modules.txt CONTENT "${files}")
  velk_register_target(register_modules ${mods})
  # What the demo scripts build: the three demos, the tools they run and
  # every module they register.
  set(demo_targets "")
  foreach(t velk-cap-demo velk-rec-demo velk-stream-demo velk-play-demo velk-regsvr velk-cards)
    if(TARGET ${t})
      list(APPEND demo_targets ${t})
    endif()
  endforeach()
  add_custom_target(demos DEPENDS ${demo_targets} ${mods})
  get_property(platform_mods GLOBAL PROPERTY VELK_PLATFORM_MODULE_TARGETS)
  velk_register_target(register_platform_modules ${platform_mods})
  get_property(platform_tests GLOBAL PROPERTY VELK_PLATFORM_TEST_TARGETS)
  if(platform_tests)
    add_custom_target(platform_tests DEPENDS ${platform_tests} register_platform_modules)
  endif()
endfunction()

# Adds every child folder that holds a CMakeLists.txt, so a new deliverable
# (or its tests) joins the build by its folder alone.
function(velk_add_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d IN LISTS dirs)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${d})
    # VELK_SKIP (a regular expression over folder paths) leaves folders out
    # of a developer's build tree.
    if(VELK_SKIP AND path MATCHES "${VELK_SKIP}")
      continue()
    endif()
    if(IS_DIRECTORY ${path} AND EXISTS ${path}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# The build-system targets of a folder and of every folder below it.
function(velk_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    velk_collect_targets(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# release_check builds what CI checks in the release tree: every library,
# module and program of the tree, leaving out bench/ (and tests/ and fuzz/,
# which build in their own trees). The default target still builds all.
function(velk_add_release_check)
  velk_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(kept "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$|^EXECUTABLE$" AND NOT rel MATCHES "^(bench|tests|fuzz)(/|$)")
      list(APPEND kept ${t})
    endif()
  endforeach()
  add_custom_target(release_check)
  add_dependencies(release_check ${kept})
endfunction()
