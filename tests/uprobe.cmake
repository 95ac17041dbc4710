# Uprobe switching: key and prefix-walk tests need no kernel; the rest place
# real probes on the target library and on the test binary itself.
movra_add_test(uprobe_keys_test uprobe_keys_test.cpp NO_KERNEL)

movra_add_test(uprobe_test uprobe_test.cpp LIBS movra_resolver ${CMAKE_DL_LIBS})
