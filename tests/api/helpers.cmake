# The export tests call the built library itself; the binary check reads its tables on the host.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               CALL target_link_libraries test_api PRIVATE Corvane)
set(binary_build_kind "")
if(CORVANE_SANITIZE)
  set(binary_build_kind sanitized)
endif()
add_test(NAME api_binary
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_binary.sh ${CMAKE_OBJDUMP}
                 $<TARGET_FILE:Corvane> ${PROJECT_SOURCE_DIR}/api/Corvane.def
                 ${PROJECT_SOURCE_DIR}/api/Corvane.map ${binary_build_kind})
# A process of its own, linked only to the built library and the log library: the first export
# call makes the manager and opens the log.
add_executable(test_api_log ${CMAKE_CURRENT_LIST_DIR}/LogThroughLibrary.cpp)
corvane_target_defaults(test_api_log)
target_include_directories(test_api_log PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(test_api_log PRIVATE Corvane kvlog gtest_main)
add_test(NAME api_log COMMAND test_api_log --gtest_color=no)
set_tests_properties(api_log PROPERTIES TIMEOUT 900)
