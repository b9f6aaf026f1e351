# The Corvane library: every source folder but api/ goes into corvane_core, which the tests link
# directly; the shared library adds the exported functions on top.

function(corvane_glob out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND result ${dir_sources})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The one OS interface; our outside programs (accessor, agent, host) use it too.
corvane_glob(CORVANE_PLATFORM_SOURCES platform platform/${CORVANE_OS})
add_library(corvane_platform STATIC ${CORVANE_PLATFORM_SOURCES})
target_include_directories(corvane_platform PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
if(WIN32)
  target_link_libraries(corvane_platform PUBLIC ws2_32 advapi32 user32)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(corvane_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS} rt)
endif()

corvane_glob(CORVANE_CORE_SOURCES core channels supervise udp ipc record sync log)
add_library(corvane_core STATIC ${CORVANE_CORE_SOURCES})
target_compile_options(corvane_core PRIVATE ${CORVANE_GBK})
target_compile_definitions(corvane_core PUBLIC CORVANE_BUILDING)
target_link_libraries(corvane_core PUBLIC corvane_platform kvlog)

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
