# What `cmake --install` puts under the prefix: the engine with its versioned
# soname, the libraries it loads in a private folder beside it, its header, and
# the files a host's build finds it with (pkg-config and a CMake package).
include(CMakePackageConfigHelpers)

set(ORVANE_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${ORVANE_PRIVATE_LIBDIR_NAME})
set(ORVANE_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvane)

# The window header is the one host-facing part of the platform layer.
set(ORVANE_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/api/orvane.h)
set(ORVANE_PC_EXTRA_LIBS "")
set(ORVANE_WINDOW_HEADER FALSE)
if(EXISTS ${CMAKE_SOURCE_DIR}/winport/orvane_window.h)
  list(APPEND ORVANE_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/winport/orvane_window.h)
  # A host that links the platform layer itself must also find it at run time.
  set(ORVANE_PC_EXTRA_LIBS
      "-L\${libdir}/${ORVANE_PRIVATE_LIBDIR_NAME} -Wl,-rpath,\${libdir}/${ORVANE_PRIVATE_LIBDIR_NAME} -lorvane_winport")
  set(ORVANE_WINDOW_HEADER TRUE)
endif()

# Only the components' library needs a neighbour of its own (the platform layer).
set(ORVANE_PRIVATE_TARGETS orvane_winport hostdb orvane_components)
set_target_properties(orvane_components PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS orvane EXPORT orvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${ORVANE_INCLUDEDIR})
install(TARGETS ${ORVANE_PRIVATE_TARGETS} LIBRARY DESTINATION ${ORVANE_PRIVATE_LIBDIR})
install(FILES ${ORVANE_PUBLIC_HEADERS} DESTINATION ${ORVANE_INCLUDEDIR})

# The prefix is found from where the file lies, so the tree can move.
file(RELATIVE_PATH ORVANE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ORVANE_PC_TO_PREFIX "${ORVANE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane.pc.in ${CMAKE_BINARY_DIR}/orvane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(ORVANE_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvane)
install(EXPORT orvaneTargets NAMESPACE orvane:: DESTINATION ${ORVANE_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvaneConfig.cmake.in
  ${CMAKE_BINARY_DIR}/orvaneConfig.cmake INSTALL_DESTINATION ${ORVANE_CMAKEDIR}
  PATH_VARS ORVANE_PRIVATE_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/orvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/orvaneConfig.cmake ${CMAKE_BINARY_DIR}/orvaneConfigVersion.cmake
  DESTINATION ${ORVANE_CMAKEDIR})
