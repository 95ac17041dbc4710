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

# Another host of this library, on the tests' own object, that pins its
# objects: the leak oracle beside it, and the whole suite beside it in CI.
add_executable(movra_bystander support/bystander.cpp)
target_link_libraries(movra_bystander PRIVATE movraebpf PkgConfig::LIBBPF movra_resolver)
target_compile_definitions(movra_bystander PRIVATE
  MOVRA_FIXTURE_PROBES="$<TARGET_PROPERTY:bpf_fixture_probes,MOVRAEBPF_BPF_OBJECT>")
add_dependencies(movra_bystander bpf_fixture_probes)
movra_add_test(leak_oracle_test leak_oracle_test.cpp)
target_compile_definitions(leak_oracle_test PRIVATE MOVRA_BYSTANDER="$<TARGET_FILE:movra_bystander>")
add_dependencies(leak_oracle_test movra_bystander)

# Another file renamed over the object again and again while list, run and
# StartWork read it.
movra_add_test(object_swap_test object_swap_test.cpp cli_child.cpp)
target_compile_definitions(object_swap_test PRIVATE MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>")
add_dependencies(object_swap_test movraebpf_cli bpf_fixture_record_kinds)

# How often run and a Probes host open the object file, told by inotify.
movra_add_test(object_reads_test object_reads_test.cpp cli_child.cpp)
target_compile_definitions(object_reads_test PRIVATE MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>")
add_dependencies(object_reads_test movraebpf_cli bpf_fixture_record_kinds)
