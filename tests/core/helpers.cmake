# A program of its own for what must run in a process whose manager does not exist yet.
add_executable(test_core_fresh ${CMAKE_CURRENT_LIST_DIR}/FreshManager.cpp)
corvane_target_defaults(test_core_fresh)
target_link_libraries(test_core_fresh PRIVATE corvane_testing gtest_main)
add_test(NAME core_fresh COMMAND test_core_fresh --gtest_color=no)
# It starts the module, which publishes the one machine-wide agent record: it takes turns with the
# end-to-end programs.
set_tests_properties(core_fresh PROPERTIES TIMEOUT 900 RESOURCE_LOCK corvane_agent_record)
if(TARGET dravenor)
  add_dependencies(test_core_fresh dravenor)
endif()
# And one for the very first calls, which must find no manager at all: alone in its process.
add_executable(test_core_first ${CMAKE_CURRENT_LIST_DIR}/FirstManager.cpp)
corvane_target_defaults(test_core_first)
target_link_libraries(test_core_first PRIVATE corvane_testing gtest_main)
add_test(NAME core_first COMMAND test_core_first --gtest_color=no)
set_tests_properties(core_first PROPERTIES TIMEOUT 900)
# The manager's channel tests borrow object_holder (tests/platform) as the other process holding a
# block.
cmake_language(DEFER CALL add_dependencies test_core object_holder)
