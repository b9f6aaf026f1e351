# A program of its own for what must run in a process whose manager does not exist yet.
add_executable(test_core_fresh ${CMAKE_CURRENT_LIST_DIR}/FreshManager.cpp)
target_link_libraries(test_core_fresh PRIVATE corvane_testing gtest_main)
add_test(NAME core_fresh COMMAND test_core_fresh --gtest_color=no)
set_tests_properties(core_fresh PROPERTIES TIMEOUT 900)
if(TARGET dravenor)
  add_dependencies(test_core_fresh dravenor)
endif()
# And one for the very first calls, which must find no manager at all: alone in its process.
add_executable(test_core_first ${CMAKE_CURRENT_LIST_DIR}/FirstManager.cpp)
target_link_libraries(test_core_first PRIVATE corvane_testing gtest_main)
add_test(NAME core_first COMMAND test_core_first --gtest_color=no)
set_tests_properties(core_first PROPERTIES TIMEOUT 900)
