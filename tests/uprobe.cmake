# Uprobe switching: key and prefix-walk tests need no kernel; the rest place
# real probes on the target library and on the test binary itself.
movra_add_test(uprobe_keys_test uprobe_keys_test.cpp NO_KERNEL)

if(NOT TARGET movra_resolver AND EXISTS ${PROJECT_SOURCE_DIR}/tools/resolver/CMakeLists.txt)
  # Tools switched off: the tests still need the offsets it computes.
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/resolver ${CMAKE_BINARY_DIR}/tests/resolver)
endif()
if(TARGET movra_resolver)
  movra_add_test(uprobe_test uprobe_test.cpp LIBS movra_resolver ${CMAKE_DL_LIBS})
else()
  message(WARNING "tools/resolver is missing: uprobe_test is not built")
endif()
