# The allocation-failure program replaces the global operator new, which reaches the module's code
# only when that code is linked into the program itself: the exports are compiled in (the shared
# library keeps an allocator of its own on Windows). It drives our real accessor from the binary
# folder and starts the module, which publishes the machine-wide agent record: it takes turns
# with the end-to-end programs.
file(GLOB faults_export_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/api/*.cpp)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL target_sources test_faults
               PRIVATE ${PROJECT_SOURCE_DIR}/tests/faults/FailingNew.cpp ${faults_export_sources})
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL target_compile_definitions
               test_faults PRIVATE CORVANE_BUILDING)
# Log texts in the sources compare byte for byte with the library's GBK lines.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL target_compile_options test_faults
               PRIVATE ${CORVANE_GBK})
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL add_dependencies test_faults
               Veltrisk)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL set_tests_properties faults
               PROPERTIES WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
               RESOURCE_LOCK corvane_agent_record)
