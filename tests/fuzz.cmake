# The resolver's fuzz inputs: kept regressions are replayed by an ordinary
# test in every build; the libFuzzer target itself needs clang.
movra_add_test(resolver_regressions_test fuzz/regressions_test.cpp fuzz/resolver_input.cpp
               NO_KERNEL LIBS movra_resolver)
target_include_directories(resolver_regressions_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
target_compile_definitions(resolver_regressions_test PRIVATE
  MOVRA_FUZZ_REGRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions")
# The same kept inputs through the object pre-check and the record decoder.
movra_add_test(object_regressions_test fuzz/object_regressions_test.cpp fuzz/object_input.cpp
               NO_KERNEL LIBS movraebpf_object_check movra_cli_core nlohmann_json::nlohmann_json)
target_include_directories(object_regressions_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
target_compile_definitions(object_regressions_test PRIVATE
  MOVRA_FUZZ_REGRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions"
  MOVRA_FUZZ_RECORD_OBJECT="${CMAKE_CURRENT_BINARY_DIR}/bpf/record_kinds.bpf.o")
add_dependencies(object_regressions_test bpf_fixture_record_kinds)

if(MOVRAEBPF_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MOVRAEBPF_FUZZ needs clang: configure with CC=clang CXX=clang++, "
                        "or run scripts/fuzz, which builds only the fuzz target")
  endif()
  add_subdirectory(fuzz)
endif()
