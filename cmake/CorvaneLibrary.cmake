# The Corvane library: every source folder but api/ goes into corvane_core, which the tests link
# directly; the shared library adds the exported functions on top.

function(corvane_glob out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND result ${dir_sources})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Our own sources include each other by subsystem ("platform/Handle.h", "core/..."): that root is
# for targets built in this tree only and is never exported or installed.
add_library(corvane_internal_headers INTERFACE)
target_include_directories(corvane_internal_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)

# The public header, for the library's users.
add_library(corvane_public_headers INTERFACE)
target_include_directories(corvane_public_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# The one OS interface; our outside programs (accessor, agent, host) use it too.
corvane_glob(CORVANE_PLATFORM_SOURCES platform platform/${CORVANE_OS})
add_library(corvane_platform STATIC ${CORVANE_PLATFORM_SOURCES})
corvane_target_defaults(corvane_platform)
set_target_properties(corvane_platform PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(corvane_platform PUBLIC corvane_internal_headers corvane_public_headers)
if(WIN32)
  target_link_libraries(corvane_platform PUBLIC ws2_32 advapi32 user32)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(corvane_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS} rt)
endif()

corvane_glob(CORVANE_CORE_SOURCES core channels supervise udp ipc record sync log)
add_library(corvane_core STATIC ${CORVANE_CORE_SOURCES})
corvane_target_defaults(corvane_core)
set_target_properties(corvane_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(corvane_core PRIVATE ${CORVANE_GBK})
# The core is part of the library being built: its view of the public header exports.
target_compile_definitions(corvane_core PRIVATE CORVANE_BUILDING)
target_link_libraries(corvane_core PUBLIC corvane_platform kvlog)

file(GLOB CORVANE_API_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/api/*.cpp)
if(WIN32)
  list(APPEND CORVANE_API_SOURCES ${PROJECT_SOURCE_DIR}/api/Corvane.def)
endif()
# Library entry code (DllMain on Windows) belongs to the shared library itself.
file(GLOB entry_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/${CORVANE_OS}/library/*.cpp)
list(APPEND CORVANE_API_SOURCES ${entry_sources})
add_library(Corvane SHARED ${CORVANE_API_SOURCES})
add_library(Corvane::Corvane ALIAS Corvane)
corvane_target_defaults(Corvane)
target_compile_options(Corvane PRIVATE ${CORVANE_GBK})
target_compile_definitions(Corvane PRIVATE CORVANE_BUILDING)
target_include_directories(Corvane PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The log library is named too, so that the package tells its users' linkers where it is.
target_link_libraries(Corvane PRIVATE corvane_core kvlog)
if(WIN32)
  # Corvane.dll and its import library Corvane.dll.a; exports come from the .def file, undecorated.
  set_target_properties(Corvane PROPERTIES PREFIX "" IMPORT_PREFIX "")
  target_link_options(Corvane PRIVATE -Wl,--kill-at)
else()
  # libCorvane.so.1 (SONAME) -> libCorvane.so.1.0.0; only the listed names are exported.
  set_target_properties(Corvane PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/api/Corvane.map)
  target_link_options(Corvane PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/api/Corvane.map -Wl,--no-undefined)
endif()
