# The installed package as a user meets it: install this build tree into a
# scratch prefix, build the example host against it with find_package and
# with pkg-config, build the Debian packages, check them with lintian,
# unpack them into scratch roots and run hosts and the command from there
# against the fixture object.  Only the steps that run BPF take the kernel
# lock.

add_executable(movra_kernel_check package/kernel_check.cpp)
target_link_libraries(movra_kernel_check PRIVATE movra_test_env)

# What the command-line host adds to the install, relative to the prefix.
set(_pkg_cli_files "")
if(TARGET movraebpf_cli)
  list(APPEND _pkg_cli_files ${CMAKE_INSTALL_BINDIR}/movraebpf
       ${MOVRAEBPF_INSTALL_DEMODIR}/demo.bpf.o
       ${CMAKE_INSTALL_MANDIR}/man1/movraebpf.1.gz
       ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/movraebpf)
endif()
string(REPLACE ";" " " _pkg_cli_files "${_pkg_cli_files}")

set(_pkg_flags "")
if(MOVRAEBPF_SANITIZE)
  # The installed library is instrumented; so must its hosts be.
  set(_pkg_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()

include(DebianVersion)
get_target_property(_pkg_soversion movraebpf SOVERSION)
set(_pkg_env
  MOVRA_BUILD_DIR=${CMAKE_BINARY_DIR}
  MOVRA_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  MOVRA_WORK=${CMAKE_CURRENT_BINARY_DIR}/package
  MOVRA_VERSION=${PROJECT_VERSION}
  MOVRA_DEB_VERSION=${MOVRAEBPF_DEBIAN_VERSION}
  MOVRA_SOVERSION=${_pkg_soversion}
  MOVRA_LIBDIR=${MOVRAEBPF_INSTALL_LIBDIR}
  MOVRA_CONFIG=$<CONFIG>
  MOVRA_HARDENED=$<BOOL:${MOVRAEBPF_HARDENING}>
  MOVRA_FORTIFIED=${MOVRAEBPF_FORTIFIED}
  MOVRA_CXX=${CMAKE_CXX_COMPILER}
  "MOVRA_CXXFLAGS=${_pkg_flags}"
  "MOVRA_GENERATOR=${CMAKE_GENERATOR}"
  MOVRA_FIXTURE=${CMAKE_CURRENT_BINARY_DIR}/bpf/probes.bpf.o
  MOVRA_KERNEL_CHECK=$<TARGET_FILE:movra_kernel_check>
  "MOVRA_CLI_FILES=${_pkg_cli_files}")
set(_pkg_script ${CMAKE_CURRENT_SOURCE_DIR}/package/package_test.sh)

# movra_package_test(<name> <step args...> [SETUP fixture] [REQUIRES fixtures...] [KERNEL])
function(movra_package_test name)
  cmake_parse_arguments(ARG "KERNEL" "SETUP" "REQUIRES" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ${_pkg_env} bash ${_pkg_script} ${ARG_UNPARSED_ARGUMENTS})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  if(ARG_SETUP)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${ARG_SETUP})
  endif()
  if(ARG_REQUIRES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARG_REQUIRES}")
  endif()
  if(ARG_KERNEL)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK kernel)
  endif()
endfunction()

set(_pkg_work ${CMAKE_CURRENT_BINARY_DIR}/package)
movra_package_test(package.install install SETUP movra_pkg_prefix)
movra_package_test(package.cmake_consumer cmake-consumer
                   REQUIRES movra_pkg_prefix SETUP movra_pkg_cmake)
movra_package_test(package.cmake_consumer_run run ${_pkg_work}/cmake-consumer/host
                   REQUIRES movra_pkg_prefix movra_pkg_cmake KERNEL)
movra_package_test(package.cmake_consumer_agents agent-run
                   REQUIRES movra_pkg_prefix movra_pkg_cmake KERNEL)
movra_package_test(package.pkgconfig_consumer pkgconfig-consumer
                   REQUIRES movra_pkg_prefix SETUP movra_pkg_pc)
movra_package_test(package.pkgconfig_consumer_run run ${_pkg_work}/pkgconfig-consumer/host
                   REQUIRES movra_pkg_prefix movra_pkg_pc KERNEL)
movra_package_test(package.deb deb SETUP movra_pkg_deb)
movra_package_test(package.deb_lintian lintian REQUIRES movra_pkg_deb)
movra_package_test(package.deb_dev_host deb-dev-host REQUIRES movra_pkg_deb SETUP movra_pkg_deb_host)
movra_package_test(package.deb_shlibdeps deb-shlibdeps REQUIRES movra_pkg_deb movra_pkg_deb_host)
movra_package_test(package.deb_run deb-run REQUIRES movra_pkg_deb movra_pkg_deb_host KERNEL)
if(TARGET movraebpf_cli)
  movra_package_test(package.deb_cli deb-cli REQUIRES movra_pkg_deb KERNEL)
endif()

# Run paths of everything installed, in the scratch prefix and in the
# unpacked Debian packages (runpath.cmake).
set(_pkg_programs "")
if(TARGET movraebpf_cli)
  set(_pkg_programs --require-name movraebpf)
endif()
add_test(NAME package.install_runpath
         COMMAND movra_runpath_check
                 --require ${_pkg_work}/prefix/${MOVRAEBPF_INSTALL_LIBDIR}/libmovraebpf.so.${PROJECT_VERSION}
                 ${_pkg_programs} ${_pkg_work}/prefix)
set_tests_properties(package.install_runpath PROPERTIES FIXTURES_REQUIRED movra_pkg_prefix TIMEOUT ${MOVRA_TEST_TIMEOUT})
# Only the roots the package step itself unpacked: other steps unpack more
# beside them while this runs.
set(_pkg_roots ${_pkg_work}/deb/root-libmovraebpf1)
if(TARGET movraebpf_cli)
  list(APPEND _pkg_roots ${_pkg_work}/deb/root-movraebpf)
endif()
add_test(NAME package.deb_runpath
         COMMAND movra_runpath_check --require-name libmovraebpf.so.${PROJECT_VERSION}
                 ${_pkg_programs} ${_pkg_roots})
set_tests_properties(package.deb_runpath PROPERTIES FIXTURES_REQUIRED movra_pkg_deb TIMEOUT ${MOVRA_TEST_TIMEOUT})

# Host projects beside the installed package: the library built from source
# with add_subdirectory, and BPF objects built with the installed
# movraebpf_add_bpf_object() (CO-RE with vmlinux.h, header tracking under
# both generators, the configure-time errors).
movra_package_test(package.subdir_consumer subdir-consumer SETUP movra_pkg_subdir)
movra_package_test(package.subdir_consumer_run run ${_pkg_work}/subdir-consumer/host
                   REQUIRES movra_pkg_subdir KERNEL)
movra_package_test(package.bpf_consumer bpf-consumer REQUIRES movra_pkg_prefix SETUP movra_pkg_bpf)
movra_package_test(package.bpf_consumer_run bpf-consumer-run
                   REQUIRES movra_pkg_prefix movra_pkg_bpf KERNEL)
movra_package_test(package.bpf_errors bpf-errors REQUIRES movra_pkg_prefix movra_pkg_bpf)

# Run paths of the consumer projects' programs, as built and as installed:
# they must not search the working directory either.
set(_pkg_consumers "")
foreach(_d subdir-consumer bpf-consumer bpf-consumer-other cmake-consumer pkgconfig-consumer)
  list(APPEND _pkg_consumers --skip ${_pkg_work}/${_d}/CMakeFiles ${_pkg_work}/${_d})
endforeach()
add_test(NAME package.consumer_runpath
         COMMAND movra_runpath_check
                 --require ${_pkg_work}/subdir-consumer/host --require ${_pkg_work}/bpf-consumer/core_host
                 ${_pkg_consumers} ${_pkg_work}/subdir-consumer-prefix ${_pkg_work}/bpf-consumer-prefix
                 ${_pkg_work}/bpf-consumer-other-prefix)
set_tests_properties(package.consumer_runpath PROPERTIES
  FIXTURES_REQUIRED "movra_pkg_subdir;movra_pkg_bpf;movra_pkg_cmake;movra_pkg_pc"
  TIMEOUT ${MOVRA_TEST_TIMEOUT})
