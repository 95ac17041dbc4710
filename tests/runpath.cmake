# Run paths: every ELF file the build produces, and every one it installs
# (package.cmake), may name only $ORIGIN-relative and absolute directories.
# An empty or relative element is searched from the working directory.
add_library(movra_runpath STATIC runpath/run_path.cpp)
target_include_directories(movra_runpath PUBLIC runpath)
target_link_libraries(movra_runpath PUBLIC PkgConfig::LIBELF)

add_executable(movra_runpath_check runpath/runpath_check.cpp)
target_link_libraries(movra_runpath_check PRIVATE movra_runpath)

# The checker's own test links shared objects with known run paths, good
# and bad, at test time in a scratch directory: the bad ones must never be
# files of the build tree.
movra_add_test(run_path_test runpath/run_path_test.cpp NO_KERNEL LIBS movra_runpath)
target_compile_definitions(run_path_test PRIVATE
  MOVRA_C_COMPILER="${CMAKE_C_COMPILER}"
  MOVRA_RUNPATH_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/runpath/planted.c")

# The whole build tree, but for compiler probes and the package tests'
# scratch trees (checked on their own, once installed).
set(_rp_required $<TARGET_FILE:movraebpf>)
foreach(_t movraebpf_cli movraebpf_example)
  if(TARGET ${_t})
    list(APPEND _rp_required $<TARGET_FILE:${_t}>)
  endif()
endforeach()
list(TRANSFORM _rp_required PREPEND "--require;")
add_test(NAME runpath.build_tree
         COMMAND movra_runpath_check ${_rp_required}
                 --skip ${CMAKE_BINARY_DIR}/CMakeFiles
                 --skip ${CMAKE_CURRENT_BINARY_DIR}/package
                 ${CMAKE_BINARY_DIR})
set_tests_properties(runpath.build_tree PROPERTIES TIMEOUT ${MOVRA_TEST_TIMEOUT})
