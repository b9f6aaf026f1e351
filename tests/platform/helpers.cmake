# object_holder: a second process for the named-object tests; it creates, opens, holds, signals
# and acquires objects on command, and dies when told to.
add_executable(object_holder ${CMAKE_CURRENT_LIST_DIR}/object_holder.cpp)
corvane_target_defaults(object_holder)
target_link_libraries(object_holder PRIVATE corvane_platform)
cmake_language(DEFER CALL add_dependencies test_platform object_holder)

# process_child: the child of the process tests; reports how it was started, then runs steps.
add_executable(process_child ${CMAKE_CURRENT_LIST_DIR}/process_child.cpp)
corvane_target_defaults(process_child)
target_link_libraries(process_child PRIVATE corvane_platform)
cmake_language(DEFER CALL add_dependencies test_platform process_child)

# Some Linux cases leave a killed holder's object file for a while and look at it: the first
# object creation of any other process of ours, run as root, sweeps such a file away (as it may).
# The program runs alone, so that no other test program's process starts meanwhile.
if(NOT WIN32)
  cmake_language(DEFER CALL set_tests_properties platform PROPERTIES RUN_SERIAL ON)
endif()
