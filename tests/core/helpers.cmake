# A program of its own for what must run in a process whose manager does not exist yet.
add_executable(test_core_fresh ${CMAKE_CURRENT_LIST_DIR}/FreshManager.cpp)
target_link_libraries(test_core_fresh PRIVATE corvane_testing gtest_main)
add_test(NAME core_fresh COMMAND test_core_fresh --gtest_color=no)
set_tests_properties(core_fresh PROPERTIES TIMEOUT 900)
if(TARGET dravenor)
  add_dependencies(test_core_fresh dravenor)
endif()
