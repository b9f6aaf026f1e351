# End-to-end programs: the module in the test process drives our real accessor. One program per
# file, each with channels, a port and a journal of its own; they run in the binary folder, where
# the host's current directory must hold the accessor. Every started module publishes the one
# machine-wide agent record, so these programs take turns with each other (the lock), while the
# other test programs run beside them.
# Under Wine the record lives in the Wine server: the longest programs run in a second prefix with
# a server of its own (scripts/wine-prefix.sh starts both), taking turns among themselves there,
# beside the others.
set(e2e_in_second_wine_prefix broadcast manyaccessors ownership relaunch)
file(GLOB e2e_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_e2e.cpp)
foreach(source ${e2e_sources})
  get_filename_component(stem ${source} NAME_WE)
  string(REGEX REPLACE "_e2e$" "" stem ${stem})
  add_executable(e2e_${stem} ${source})
  corvane_target_defaults(e2e_${stem})
  # Log texts in the sources compare byte for byte with the library's GBK lines.
  target_compile_options(e2e_${stem} PRIVATE ${CORVANE_GBK})
  target_link_libraries(e2e_${stem} PRIVATE corvane_testing gtest_main)
  add_dependencies(e2e_${stem} Veltrisk corvane_agent)
  if(TARGET dravenor)
    add_dependencies(e2e_${stem} dravenor)
  endif()
  add_test(NAME e2e_${stem} COMMAND e2e_${stem} --gtest_color=no
           WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set_tests_properties(e2e_${stem} PROPERTIES TIMEOUT 900 RESOURCE_LOCK corvane_agent_record
                       LABELS e2e)
  if(WIN32 AND CMAKE_CROSSCOMPILING AND stem IN_LIST e2e_in_second_wine_prefix)
    set_tests_properties(e2e_${stem} PROPERTIES RESOURCE_LOCK corvane_agent_record_second_wine
      ENVIRONMENT "CORVANE_WINEPREFIX=${PROJECT_SOURCE_DIR}/build/wine-prefix-e2e")
  endif()
endforeach()
