# The Corvane library: every source folder but api/ goes into corvane_core, which the tests link
# directly; the shared library adds the exported functions on top.

set(CORVANE_SOURCE_DIRS core channels supervise udp ipc record sync log platform platform/${CORVANE_OS})
set(CORVANE_CORE_SOURCES)
foreach(dir ${CORVANE_SOURCE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND CORVANE_CORE_SOURCES ${dir_sources})
endforeach()

add_library(corvane_core STATIC ${CORVANE_CORE_SOURCES})
target_include_directories(corvane_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_options(corvane_core PRIVATE ${CORVANE_GBK})
target_compile_definitions(corvane_core PUBLIC CORVANE_BUILDING)
target_link_libraries(corvane_core PUBLIC kvlog)
if(WIN32)
  target_link_libraries(corvane_core PUBLIC ws2_32 advapi32 user32)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(corvane_core PUBLIC Threads::Threads ${CMAKE_DL_LIBS} rt)
endif()

file(GLOB CORVANE_API_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/api/*.cpp)
if(WIN32)
  list(APPEND CORVANE_API_SOURCES ${CMAKE_SOURCE_DIR}/api/Corvane.def)
endif()
# Library entry code (DllMain on Windows) belongs to the shared library itself.
file(GLOB entry_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/${CORVANE_OS}/library/*.cpp)
list(APPEND CORVANE_API_SOURCES ${entry_sources})
add_library(Corvane SHARED ${CORVANE_API_SOURCES})
target_compile_options(Corvane PRIVATE ${CORVANE_GBK})
target_link_libraries(Corvane PRIVATE corvane_core)
if(WIN32)
  # Corvane.dll, not libCorvane.dll; exports come from the .def file, undecorated.
  set_target_properties(Corvane PROPERTIES PREFIX "" IMPORT_PREFIX "" LINK_FLAGS "-Wl,--kill-at")
else()
  set_target_properties(Corvane PROPERTIES
    LINK_FLAGS "-Wl,--version-script=${CMAKE_SOURCE_DIR}/api/Corvane.map -Wl,--no-undefined")
  set_property(TARGET Corvane APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/api/Corvane.map)
endif()
