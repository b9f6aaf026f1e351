# Tells the corpus replay test where the committed fuzz corpus lives. The Windows build runs under
# Wine, which shows the Linux root as drive Z:.
set(corvane_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/corpus)
if(WIN32)
  set(corvane_fuzz_corpus "Z:${corvane_fuzz_corpus}")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/corpus_replay_test.cpp PROPERTIES
  COMPILE_DEFINITIONS "CORVANE_FUZZ_CORPUS_DIR=\"${corvane_fuzz_corpus}\"")
