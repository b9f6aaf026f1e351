# What an installation holds: the library and its header, the package a host project finds with
# find_package(Corvane) (and pkg-config on Linux), and the programs that run beside a host.
#
# Linux: lib/ holds libCorvane.so.1, the log library it needs and the accessor kit; bin/ the
# sample host, the accessor, the agent tool and the recording module, which the master loads from
# the host's own folder. Windows: every run-time file in bin/, as a Windows host deploys them.
include(CMakePackageConfigHelpers)

set(CORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Corvane)

# Installed binaries find their neighbours relative to themselves, so a copied tree works.
file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(Corvane CorvaneAccessor PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(Veltrisk corvane_agent corvane_host PROPERTIES
  INSTALL_RPATH "$ORIGIN/${bin_to_lib}")

install(TARGETS Corvane CorvaneAccessor kvlog EXPORT CorvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/corvane/Corvane.h
  ${PROJECT_SOURCE_DIR}/include/corvane/Accessor.h
  ${PROJECT_SOURCE_DIR}/include/corvane/Accessor.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvane)
if(WIN32)
  # For hosts whose linker wants an import library of its own (lib /def:Corvane.def).
  install(FILES ${PROJECT_SOURCE_DIR}/api/Corvane.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(TARGETS Veltrisk corvane_agent corvane_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS dravenor
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT CorvaneTargets NAMESPACE Corvane:: DESTINATION ${CORVANE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/CorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/CorvaneConfig.cmake
  INSTALL_DESTINATION ${CORVANE_CMAKE_DIR})
# A 32-bit Windows package is not offered to a 64-bit build, and the reverse.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/CorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/CorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/CorvaneConfigVersion.cmake
  DESTINATION ${CORVANE_CMAKE_DIR})

if(NOT WIN32)
  # Relative to the .pc file's own folder, so the installed tree can move; the Libs give the run
  # path to where the tree is found, since an accessor must load the kit from the host's folder.
  file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  foreach(pc corvane corvane-accessor)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endforeach()
endif()

if(CORVANE_TOP_LEVEL)
  include(${CMAKE_CURRENT_LIST_DIR}/CorvanePackaging.cmake)
endif()
