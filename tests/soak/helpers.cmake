# corvane_soak: a host program that loads the library by name, as a host does, and soaks it
# (see docs/sanitizers.md). Not a test of the suite: scripts/soak.sh and the test command run it.
if(WIN32)
  set(soak_os_sources ${CMAKE_CURRENT_LIST_DIR}/SoakSystem_win.cpp)
else()
  set(soak_os_sources ${CMAKE_CURRENT_LIST_DIR}/SoakSystem_linux.cpp)
endif()
add_executable(corvane_soak
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Chaos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Journals.cpp
  ${PROJECT_SOURCE_DIR}/tools/host/CorvaneApi.cpp
  ${soak_os_sources})
corvane_target_defaults(corvane_soak)
target_include_directories(corvane_soak PRIVATE ${PROJECT_SOURCE_DIR}/tools/host)
# The library only through its exports; the platform and protocol layers for the soak's own
# sockets, agent record and messages.
target_link_libraries(corvane_soak PRIVATE corvane_platform corvane_protocol corvane_public_headers)
add_dependencies(corvane_soak Corvane Veltrisk)
if(TARGET dravenor)
  add_dependencies(corvane_soak dravenor)
endif()
if(CMAKE_CROSSCOMPILING)
  # Only CLI/ from the build machine's headers (see tools/agent).
  set(soak_cli11_dir ${CMAKE_CURRENT_BINARY_DIR}/soak-cli11)
  file(MAKE_DIRECTORY ${soak_cli11_dir})
  file(CREATE_LINK ${CORVANE_CLI11_DIR}/CLI ${soak_cli11_dir}/CLI SYMBOLIC)
  target_include_directories(corvane_soak SYSTEM PRIVATE ${soak_cli11_dir})
else()
  target_include_directories(corvane_soak SYSTEM PRIVATE ${CORVANE_CLI11_DIR})
endif()
