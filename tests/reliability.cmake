# Reliability: stress cycles, fault table, sanitizer and fuzzing support.

if(MOVRAEBPF_SANITIZE)
  # This host calls the library through its own copy of the interface, as a
  # third party built against nothing but the symbols would.  UBSan's vptr
  # check sees two unrelated class types there; the layout is the contract.
  target_compile_options(abi_host_test PRIVATE -fno-sanitize=vptr)
endif()

movra_add_test(faults_test faults_test.cpp LIBS movra_target movra_resolver ${CMAKE_DL_LIBS})
movra_add_test(stress_test stress_test.cpp LIBS movra_target movra_resolver)
