# The export tests call the built library itself; the binary check reads its tables on the host.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               CALL target_link_libraries test_api PRIVATE Corvane)
add_test(NAME api_binary
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_binary.sh ${CMAKE_OBJDUMP}
                 $<TARGET_FILE:Corvane> ${CMAKE_SOURCE_DIR}/api/Corvane.def
                 ${CMAKE_SOURCE_DIR}/api/Corvane.map)
