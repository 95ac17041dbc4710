# Run paths: every ELF file the build produces, and every one it installs
# (package.cmake), may name only $ORIGIN-relative and absolute directories.
# An empty or relative element is searched from the working directory.
add_library(movra_runpath STATIC runpath/run_path.cpp)
target_include_directories(movra_runpath PUBLIC runpath)
target_link_libraries(movra_runpath PUBLIC PkgConfig::LIBELF)
target_compile_options(movra_runpath PRIVATE -Wall -Wextra)

add_executable(movra_runpath_check runpath/runpath_check.cpp)
target_link_libraries(movra_runpath_check PRIVATE movra_runpath)
target_compile_options(movra_runpath_check PRIVATE -Wall -Wextra)

# Shared objects linked with known run paths, good and bad, for the
# checker's own test.  The build-tree check leaves them out.
set(MOVRA_RUNPATH_PLANTED ${CMAKE_CURRENT_BINARY_DIR}/runpath/planted)
set(_rp_src ${CMAKE_CURRENT_SOURCE_DIR}/runpath/planted.c)
set(_rp_so ${CMAKE_C_COMPILER} -shared -fPIC ${_rp_src})
set(_rp_outputs good padded padded_dirs leading relative old_tags)
list(TRANSFORM _rp_outputs APPEND .so)
list(TRANSFORM _rp_outputs PREPEND ${MOVRA_RUNPATH_PLANTED}/)
add_custom_command(
  OUTPUT ${_rp_outputs} ${MOVRA_RUNPATH_PLANTED}/planted.o
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MOVRA_RUNPATH_PLANTED}
  COMMAND ${_rp_so} -Wl,--enable-new-dtags "-Wl,-rpath,$ORIGIN/../lib:/usr/lib" -o ${MOVRA_RUNPATH_PLANTED}/good.so
  COMMAND ${_rp_so} -Wl,--enable-new-dtags "-Wl,-rpath,$ORIGIN:" -o ${MOVRA_RUNPATH_PLANTED}/padded.so
  COMMAND ${_rp_so} -Wl,--enable-new-dtags "-Wl,-rpath,/opt/x/lib::::" -o ${MOVRA_RUNPATH_PLANTED}/padded_dirs.so
  COMMAND ${_rp_so} -Wl,--enable-new-dtags "-Wl,-rpath,:/usr/lib" -o ${MOVRA_RUNPATH_PLANTED}/leading.so
  COMMAND ${_rp_so} -Wl,--enable-new-dtags "-Wl,-rpath,lib" -o ${MOVRA_RUNPATH_PLANTED}/relative.so
  COMMAND ${_rp_so} -Wl,--disable-new-dtags "-Wl,-rpath,$ORIGIN::" -o ${MOVRA_RUNPATH_PLANTED}/old_tags.so
  COMMAND ${CMAKE_C_COMPILER} -c ${_rp_src} -o ${MOVRA_RUNPATH_PLANTED}/planted.o
  DEPENDS ${_rp_src}
  COMMENT "run-path fixtures"
  VERBATIM)
add_custom_target(movra_runpath_planted DEPENDS ${_rp_outputs})

movra_add_test(run_path_test runpath/run_path_test.cpp NO_KERNEL LIBS movra_runpath)
target_compile_definitions(run_path_test PRIVATE
  MOVRA_RUNPATH_PLANTED="${MOVRA_RUNPATH_PLANTED}"
  MOVRA_RUNPATH_SOURCE="${_rp_src}")
add_dependencies(run_path_test movra_runpath_planted)

# The whole build tree, but for compiler probes, the planted fixtures and
# the package tests' scratch trees (checked on their own, once installed).
set(_rp_required $<TARGET_FILE:movraebpf>)
foreach(_t movraebpf_cli movraebpf_example)
  if(TARGET ${_t})
    list(APPEND _rp_required $<TARGET_FILE:${_t}>)
  endif()
endforeach()
list(TRANSFORM _rp_required PREPEND "--require;")
add_test(NAME runpath.build_tree
         COMMAND movra_runpath_check ${_rp_required}
                 --skip ${CMAKE_BINARY_DIR}/CMakeFiles --skip ${MOVRA_RUNPATH_PLANTED}
                 --skip ${CMAKE_CURRENT_BINARY_DIR}/package
                 ${CMAKE_BINARY_DIR})
set_tests_properties(runpath.build_tree PROPERTIES TIMEOUT ${MOVRA_TEST_TIMEOUT})
