# Reliability: stress cycles, fault table, sanitizer and fuzzing support.

if(MOVRAEBPF_SANITIZE)
  # This host calls the library through its own copy of the interface, as a
  # third party built against nothing but the symbols would.  UBSan's vptr
  # check sees two unrelated class types there; the layout is the contract.
  target_compile_options(abi_host_test PRIVATE -fno-sanitize=vptr)
endif()

movra_add_test(faults_test faults_test.cpp LIBS movra_target movra_resolver ${CMAKE_DL_LIBS})
# Fifty full start-stop cycles: half a minute, more under the sanitizers.
movra_add_test(stress_test stress_test.cpp LIBS movra_target movra_resolver TIMEOUT 300)

# The leak oracle beside another BPF user that pins its own objects.
add_executable(movra_bystander support/bystander.cpp)
target_link_libraries(movra_bystander PRIVATE PkgConfig::LIBBPF)
target_compile_definitions(movra_bystander PRIVATE
  MOVRA_BYSTANDER_OBJECT="$<TARGET_PROPERTY:bpf_bystander,MOVRAEBPF_BPF_OBJECT>")
add_dependencies(movra_bystander bpf_bystander)
movra_add_test(leak_oracle_test leak_oracle_test.cpp)
target_compile_definitions(leak_oracle_test PRIVATE MOVRA_BYSTANDER="$<TARGET_FILE:movra_bystander>")
add_dependencies(leak_oracle_test movra_bystander)
