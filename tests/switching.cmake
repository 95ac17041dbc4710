# Switching by name, event delivery and map writes.
movra_add_test(by_name_test by_name_test.cpp)
movra_add_test(events_test events_test.cpp)
movra_add_test(map_update_test map_update_test.cpp)
# Allocation failures inside the switching calls; replaces operator new.
movra_add_test(alloc_failure_test alloc_failure_test.cpp LIBS movra_resolver)
# The Probes face: several instances, uprobes by symbol, maps read back.
movra_add_test(probes_test probes_test.cpp LIBS movra_target movra_resolver)
# The structs a host sizes, read and written as far as their size.
movra_add_test(sized_struct_test sized_struct_test.cpp NO_KERNEL)
# What both faces promise alike, one suite run against each.
movra_add_test(face_contract_test face_contract_test.cpp LIBS movra_target movra_resolver)
# Its event map: ring buffers, any name, the rule that picks one.
movra_add_test(probes_events_test probes_events_test.cpp)
# The Probes face's process filter, through a grandchild of sh -c.
movra_add_test(probes_filter_test probes_filter_test.cpp)
target_compile_definitions(probes_filter_test PRIVATE MOVRA_GETPGID_CALLER="$<TARGET_FILE:movra_getpgid_caller>"
  MOVRA_THREAD_CALLER="$<TARGET_FILE:movra_thread_caller>")
add_dependencies(probes_filter_test movra_getpgid_caller movra_thread_caller bpf_fixture_no_filter bpf_fixture_probes)

# The Probes face with programs placed many times: multi links, refusals,
# rebuilds, and per-probe links on a kernel without them.
movra_add_test(probes_multi_test probes_multi_test.cpp LIBS movra_resolver ${CMAKE_DL_LIBS})
target_compile_definitions(probes_multi_test PRIVATE
  MOVRA_MULTI_TARGET_LIB="$<TARGET_FILE:movra_multi_target>")
add_dependencies(probes_multi_test movra_multi_target bpf_fixture_multi)
# The file a uprobe goes on is the file read, whatever is renamed over its
# name before the attach or a rebuild.
movra_add_test(probes_file_swap_test probes_file_swap_test.cpp LIBS movra_resolver ${CMAKE_DL_LIBS})
target_compile_definitions(probes_file_swap_test PRIVATE
  MOVRA_MULTI_TARGET_LIB="$<TARGET_FILE:movra_multi_target>")
add_dependencies(probes_file_swap_test movra_multi_target bpf_fixture_multi)

# The Probes face's maps read whole: walks, deletes during them, the types.
movra_add_test(probes_maps_test probes_maps_test.cpp)
add_dependencies(probes_maps_test bpf_fixture_dumps)

# The Probes face with an object from the wild: globals set before load,
# programs loaded on demand.
movra_add_test(probes_globals_test probes_globals_test.cpp)
add_dependencies(probes_globals_test bpf_fixture_wild_filters)

# Where the kernel keeps a task's tgid and its group's live count, read in
# pieces from the kernel's BTF file and checked against libbpf's parse.
movra_add_test(task_layout_test task_layout_test.cpp NO_KERNEL LIBS movraebpf_process_filter)

# Callbacks that throw, call back in, or stop their instance inside a poll;
# libbpf's printer around the Probes face's calls.
movra_add_test(probes_callbacks_test probes_callbacks_test.cpp LIBS movra_resolver)
add_dependencies(probes_callbacks_test bpf_fixture_wild_perf bpf_fixture_wild_ring bpf_fixture_probes)
