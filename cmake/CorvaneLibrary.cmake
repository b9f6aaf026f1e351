# The Corvane library, one static library per source folder, each linking only the folders below
# it (docs/architecture.md gives the order; scripts/check-layers.sh holds the includes to it). The
# shared library adds the exported functions on top.

function(corvane_glob out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND result ${dir_sources})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Our own sources include each other by folder ("platform/Handle.h", "core/..."): that root is
# for targets built in this tree only and is never exported or installed.
add_library(corvane_internal_headers INTERFACE)
target_include_directories(corvane_internal_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)

# The public header, for the library's users.
add_library(corvane_public_headers INTERFACE)
target_include_directories(corvane_public_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# corvane_layer(<target> SOURCES <files> [DEPS <targets below>] [LIBRARY_CODE])
# LIBRARY_CODE: part of the library being built, with GBK system texts and the exporting view of
# the public header. The folders that our outside programs link as well (the wire format, the
# socket) take neither: a program never exports, and they hold no system text.
function(corvane_layer target)
  cmake_parse_arguments(layer "LIBRARY_CODE" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${layer_SOURCES})
  corvane_target_defaults(${target})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PUBLIC ${layer_DEPS})
  if(layer_LIBRARY_CODE)
    target_compile_options(${target} PRIVATE ${CORVANE_GBK})
    target_compile_definitions(${target} PRIVATE CORVANE_BUILDING)
  endif()
endfunction()

# platform: the one OS interface; our outside programs use it too.
corvane_glob(sources platform platform/${CORVANE_OS})
corvane_layer(corvane_platform SOURCES ${sources}
  DEPS corvane_internal_headers corvane_public_headers)
if(WIN32)
  target_link_libraries(corvane_platform PUBLIC ws2_32 iphlpapi advapi32 user32)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(corvane_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS} rt)
endif()

corvane_glob(sources sync)
corvane_layer(corvane_sync SOURCES ${sources} DEPS corvane_platform LIBRARY_CODE)

corvane_glob(sources log)
corvane_layer(corvane_log SOURCES ${sources} DEPS corvane_sync kvlog LIBRARY_CODE)

corvane_glob(sources protocol)
corvane_layer(corvane_protocol SOURCES ${sources} DEPS corvane_internal_headers)

corvane_glob(sources ipc)
corvane_layer(corvane_ipc SOURCES ${sources} DEPS corvane_protocol corvane_sync)

corvane_glob(sources channels)
corvane_layer(corvane_channels SOURCES ${sources} DEPS corvane_ipc LIBRARY_CODE)

# udp/ is two targets: the socket, which our outside programs link too, and the controller.
corvane_layer(corvane_udp_socket SOURCES ${PROJECT_SOURCE_DIR}/udp/UdpSocket.cpp
  DEPS corvane_platform)
# The accessor kit (include/corvane/Accessor.h): beside the stack, on the formats, named objects
# and socket the master uses. A shared library with a C interface, so an accessor built with any
# compiler links one file and none of our C++ runtime; only the CorvaneAcc_ names are exported.
corvane_glob(sources accessorkit)
add_library(CorvaneAccessor SHARED ${sources})
add_library(Corvane::Accessor ALIAS CorvaneAccessor)
corvane_target_defaults(CorvaneAccessor)
target_compile_definitions(CorvaneAccessor PRIVATE CORVANE_ACCESSOR_BUILDING)
target_include_directories(CorvaneAccessor PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(CorvaneAccessor PRIVATE corvane_protocol corvane_ipc corvane_udp_socket)
set_target_properties(CorvaneAccessor PROPERTIES EXPORT_NAME Accessor)
if(WIN32)
  set_target_properties(CorvaneAccessor PROPERTIES PREFIX "" IMPORT_PREFIX "")
else()
  set_target_properties(CorvaneAccessor PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/accessorkit/Accessor.map)
  # Clang's sanitizer runtime comes with the fuzz target that loads the kit, not with the kit.
  target_link_options(CorvaneAccessor PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/accessorkit/Accessor.map
    $<$<NOT:$<BOOL:${CORVANE_FUZZ}>>:-Wl,--no-undefined>)
endif()
corvane_layer(corvane_udp SOURCES ${PROJECT_SOURCE_DIR}/udp/UdpCommCtrl.cpp
  ${PROJECT_SOURCE_DIR}/udp/LocalSources.cpp ${PROJECT_SOURCE_DIR}/udp/QuerySourceLimit.cpp
  DEPS corvane_udp_socket corvane_protocol corvane_log LIBRARY_CODE)

corvane_glob(sources record)
corvane_layer(corvane_record SOURCES ${sources} DEPS corvane_log LIBRARY_CODE)

corvane_glob(sources supervise)
corvane_layer(corvane_supervise SOURCES ${sources} DEPS corvane_channels corvane_log LIBRARY_CODE)

corvane_glob(sources core)
corvane_layer(corvane_core SOURCES ${sources}
  DEPS corvane_supervise corvane_record corvane_udp corvane_channels LIBRARY_CODE)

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
