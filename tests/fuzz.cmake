# The resolver's fuzz inputs: kept regressions are replayed by an ordinary
# test in every build; the libFuzzer target itself needs clang.
movra_add_test(resolver_regressions_test fuzz/regressions_test.cpp fuzz/resolver_input.cpp
               NO_KERNEL LIBS movra_resolver)
target_include_directories(resolver_regressions_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
target_compile_definitions(resolver_regressions_test PRIVATE
  MOVRA_FUZZ_REGRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions")

if(MOVRAEBPF_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MOVRAEBPF_FUZZ needs clang: configure with CC=clang CXX=clang++, "
                        "or run scripts/fuzz, which builds only the fuzz target")
  endif()
  add_subdirectory(fuzz)
endif()
