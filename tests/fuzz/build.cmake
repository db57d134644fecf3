# The fuzz target of the method file loader and the key reader, built with
# clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) beside the
# main build, and run for a bounded time as a test. Skipped without clang.
find_program(FUZZ_CLANGXX NAMES clang++ clang++-14)
if(FUZZ_CLANGXX AND NOT DEFINED FUZZ_CLANG_WORKS)
  # clang without its sanitizer runtimes cannot link a fuzz target.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_probe.cc
       "#include <cstdint>\n#include <cstddef>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${FUZZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${CMAKE_BINARY_DIR}/fuzz_probe.cc
            -o ${CMAKE_BINARY_DIR}/fuzz_probe
    RESULT_VARIABLE fuzz_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(fuzz_probe_result EQUAL 0)
    set(FUZZ_CLANG_WORKS ON CACHE INTERNAL "clang links libFuzzer targets")
  else()
    set(FUZZ_CLANG_WORKS OFF CACHE INTERNAL "clang links libFuzzer targets")
    message(STATUS "clang cannot link a libFuzzer target: the fuzz test is left out")
  endif()
endif()
if(FUZZ_CLANGXX AND FUZZ_CLANG_WORKS)
  set(fuzz_sources
    ${CMAKE_SOURCE_DIR}/tests/fuzz/methods_fuzz.cc
    ${CMAKE_SOURCE_DIR}/src/methods/wmethods.cpp
    ${CMAKE_SOURCE_DIR}/src/methods/dostools.cpp
    ${CMAKE_SOURCE_DIR}/src/disk/int13ext_media_names.cpp
    ${CMAKE_SOURCE_DIR}/src/pc/disk/firmware_names.cpp
    ${CMAKE_SOURCE_DIR}/src/pc/dos/dos.cpp
    ${CMAKE_SOURCE_DIR}/src/pc/files/dos_names.cpp
    ${CMAKE_SOURCE_DIR}/src/pc/files/text_stream.cpp)
  set(fuzz_binary ${CMAKE_BINARY_DIR}/fuzz_methods)
  add_custom_command(
    OUTPUT ${fuzz_binary}
    COMMAND ${FUZZ_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${CMAKE_SOURCE_DIR}/src ${fuzz_sources} -o ${fuzz_binary}
    DEPENDS ${fuzz_sources}
            ${CMAKE_SOURCE_DIR}/src/methods/wmethods.h
            ${CMAKE_SOURCE_DIR}/src/methods/dostools.h
            ${CMAKE_SOURCE_DIR}/src/pc/dos/dos.h
            ${CMAKE_SOURCE_DIR}/src/pc/files/dos_names.h
            ${CMAKE_SOURCE_DIR}/src/pc/files/text_stream.h
    COMMENT "Building the method file fuzz target with clang")
  add_custom_target(fuzz_methods_target ALL DEPENDS ${fuzz_binary})

  # The shipped methods seed a corpus of the build's own; libFuzzer adds to it.
  add_test(NAME fuzz_methods
    COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1
            sh -c "mkdir -p fuzz_corpus fuzz_artifacts && cp METHODS/*.MET fuzz_corpus/ && exec '${fuzz_binary}' -max_total_time=20 -max_len=8192 -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix=fuzz_artifacts/ fuzz_corpus"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(fuzz_methods PROPERTIES TIMEOUT 120)

  # The certificate's JSON parser, on a corpus of its own.
  set(cert_fuzz_sources ${CMAKE_SOURCE_DIR}/tests/fuzz/certificate_fuzz.cc ${CMAKE_SOURCE_DIR}/src/log/json.cpp)
  set(cert_fuzz_binary ${CMAKE_BINARY_DIR}/fuzz_certificate)
  add_custom_command(
    OUTPUT ${cert_fuzz_binary}
    COMMAND ${FUZZ_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${CMAKE_SOURCE_DIR}/src ${cert_fuzz_sources} -o ${cert_fuzz_binary}
    DEPENDS ${cert_fuzz_sources} ${CMAKE_SOURCE_DIR}/src/log/json.h
    COMMENT "Building the certificate parser fuzz target with clang")
  add_custom_target(fuzz_certificate_target ALL DEPENDS ${cert_fuzz_binary})
  add_test(NAME fuzz_certificate
    COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1
            sh -c "mkdir -p fuzz_certificate_corpus fuzz_artifacts && printf '%s' '{\"a\":[1,true,null,\"x\\\\u00e9\"]}' > fuzz_certificate_corpus/seed.json && exec '${cert_fuzz_binary}' -max_total_time=20 -max_len=4096 -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix=fuzz_artifacts/ fuzz_certificate_corpus"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(fuzz_certificate PROPERTIES TIMEOUT 120)
endif()
