# Uprobe switching: key and prefix-walk tests need no kernel; the rest place
# real probes on the target library and on the test binary itself.
movra_add_test(uprobe_keys_test uprobe_keys_test.cpp NO_KERNEL)

movra_add_test(uprobe_test uprobe_test.cpp LIBS movra_resolver ${CMAKE_DL_LIBS})

# Multi links: many offsets of one file in one link, cookies, refused
# offsets, rebuilds, and the per-probe path they fall back to.
movra_add_test(uprobe_multi_test uprobe_multi_test.cpp LIBS movra_resolver ${CMAKE_DL_LIBS})
target_compile_definitions(uprobe_multi_test PRIVATE
  MOVRA_MULTI_TARGET_LIB="$<TARGET_FILE:movra_multi_target>")
add_dependencies(uprobe_multi_test movra_multi_target bpf_fixture_multi)
