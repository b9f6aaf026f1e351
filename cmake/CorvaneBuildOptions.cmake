# How Corvane's own targets are compiled and linked, as usage requirements: nothing here reaches
# a target that does not ask for it (third-party code, a parent project's targets).

add_library(corvane_build_options INTERFACE)
target_compile_features(corvane_build_options INTERFACE cxx_std_17)
target_compile_options(corvane_build_options INTERFACE
  -Wall -Wextra $<$<BOOL:${CORVANE_WERROR}>:-Werror>)
if(WIN32)
  target_compile_definitions(corvane_build_options INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Self-contained binaries: libgcc, libstdc++ and winpthread linked in statically.
  target_link_options(corvane_build_options INTERFACE -static -static-libgcc -static-libstdc++)
else()
  target_compile_definitions(corvane_build_options INTERFACE _GNU_SOURCE)
endif()
if(CORVANE_SANITIZE)
  # The sanitizers' instrumentation makes GCC's flow analysis report uninitialised values in the
  # standard library (std::regex) that are not there.
  target_compile_options(corvane_build_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  target_link_options(corvane_build_options INTERFACE -fsanitize=address,undefined)
endif()
option(CORVANE_TSAN "Build with ThreadSanitizer (native GCC; see docs/sanitizers.md)" OFF)
if(CORVANE_TSAN)
  if(CORVANE_SANITIZE OR CORVANE_FUZZ OR WIN32)
    message(FATAL_ERROR "CORVANE_TSAN is for a native build of its own, without CORVANE_SANITIZE "
                        "or CORVANE_FUZZ")
  endif()
  # Instrumented, GCC reports uninitialised values in the standard library that are not there,
  # as under CORVANE_SANITIZE. It also warns that ThreadSanitizer ignores fences: ours publish
  # object headers to other processes, which it does not watch.
  target_compile_options(corvane_build_options INTERFACE
    -fsanitize=thread -fno-omit-frame-pointer -Wno-maybe-uninitialized -Wno-tsan)
  target_link_options(corvane_build_options INTERFACE -fsanitize=thread)
endif()
if(CORVANE_FUZZ)
  # Everything is instrumented for coverage; only the fuzz targets link the fuzzer's main. Another
  # compiler's warnings must not stop a fuzz run.
  target_compile_options(corvane_build_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -Wno-error)
  target_link_options(corvane_build_options INTERFACE -fsanitize=address,undefined)
endif()

# Gives each of our targets the options above and the properties an interface target cannot
# carry: strict C++17, and build-tree run paths relative to the binary ($ORIGIN), so a copied
# build folder loads its own neighbours.
function(corvane_target_defaults)
  foreach(target ${ARGN})
    target_link_libraries(${target} PRIVATE corvane_build_options)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF BUILD_RPATH_USE_ORIGIN ON)
  endforeach()
endfunction()
