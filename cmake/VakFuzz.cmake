# Fuzz targets.
#
#   vak_fuzz_target(<name> SOURCE <file> CORPUS <folder> LINKS ... [TEST <name>] [REPLAY_MAIN <file>])
#       <file> defines LLVMFuzzerTestOneInput. Every build makes <name>_replay,
#       which runs the committed corpus as the test <TEST> (default
#       fuzz_corpus.<name>). A fuzz build (VAK_BUILD_FUZZ, clang) also makes
#       the libFuzzer program fuzz_<name> and lists it with its corpus in
#       <build>/fuzz_targets.txt for scripts/fuzz.
#
# In a fuzz build every object of the tree, the libraries included, is
# compiled with the fuzzer's coverage instrumentation and the address and
# undefined-behaviour sanitizers, so the fuzzer is guided by the code it
# tests and not only by the harness.

if(VAK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VAK_BUILD_FUZZ needs clang: configure with CC=clang CXX=clang++ (scripts/fuzz does)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "")
endif()

function(vak_fuzz_target name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS;TEST;REPLAY_MAIN" "LINKS" ${ARGN})
  if(NOT F_TEST)
    set(F_TEST fuzz_corpus.${name})
  endif()
  if(NOT F_REPLAY_MAIN)
    set(F_REPLAY_MAIN ${PROJECT_SOURCE_DIR}/protocol/fuzz/replay_main.cpp)
  endif()
  add_executable(${name}_replay ${F_SOURCE} ${F_REPLAY_MAIN})
  target_link_libraries(${name}_replay PRIVATE ${F_LINKS})
  add_test(NAME ${F_TEST} COMMAND ${name}_replay ${F_CORPUS})
  if(VAK_BUILD_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCE})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LINKS})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "fuzz_${name} ${F_CORPUS}\n")
  endif()
endfunction()
