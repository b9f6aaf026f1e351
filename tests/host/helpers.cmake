# host_fake_accessor: the processes the host's accessor search is tried on; the test program
# links the search itself from tools/host.
add_executable(host_fake_accessor ${CMAKE_CURRENT_LIST_DIR}/fake_accessor.cpp)
corvane_target_defaults(host_fake_accessor)
target_link_libraries(host_fake_accessor PRIVATE corvane_platform)
cmake_language(DEFER CALL add_dependencies test_host host_fake_accessor)
cmake_language(DEFER CALL target_link_libraries test_host PRIVATE corvane_host_processes)
