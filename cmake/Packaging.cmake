# Install rules, the CMake package, the pkg-config file and the Debian
# package.  Included at the end of the top-level CMakeLists.txt, when every
# target exists.
include(CMakePackageConfigHelpers)

# Debian's multiarch library directory under any prefix, as the loader and
# pkg-config on Debian search lib/<triplet> below /usr and /usr/local alike.
# GNUInstallDirs picks it only for /usr, and the package is built from a tree
# configured for /usr/local as often as not.  An explicit
# CMAKE_INSTALL_LIBDIR other than "lib" wins.
set(MOVRAEBPF_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND CMAKE_LIBRARY_ARCHITECTURE
   AND EXISTS /etc/debian_version)
  set(MOVRAEBPF_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(MOVRAEBPF_INSTALL_CMAKEDIR ${MOVRAEBPF_INSTALL_LIBDIR}/cmake/movraebpf)

# Programs installed beside the library find it through their run path, so
# that an unpacked or relocated tree works without LD_LIBRARY_PATH.
if(IS_ABSOLUTE "${MOVRAEBPF_INSTALL_LIBDIR}")
  set(MOVRAEBPF_BIN_RPATH "${MOVRAEBPF_INSTALL_LIBDIR}")
elseif(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(MOVRAEBPF_BIN_RPATH "${CMAKE_INSTALL_PREFIX}/${MOVRAEBPF_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _movra_rel /p/${CMAKE_INSTALL_BINDIR} /p/${MOVRAEBPF_INSTALL_LIBDIR})
  set(MOVRAEBPF_BIN_RPATH "\$ORIGIN/${_movra_rel}")
endif()

# The library: one regular file, no version symlinks (no VERSION/SOVERSION),
# run path $ORIGIN from its own target properties.
install(TARGETS movraebpf EXPORT movraebpfTargets
  LIBRARY DESTINATION ${MOVRAEBPF_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/movraebpf.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The example host: its source to copy from, and the program to try.
if(TARGET movraebpf_example)
  set_target_properties(movraebpf_example PROPERTIES INSTALL_RPATH "${MOVRAEBPF_BIN_RPATH}")
  install(TARGETS movraebpf_example RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/host.cpp
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# The command-line host installs itself and its demo object
# (cli/CMakeLists.txt), into the same default component and so the same
# package.  It sits beside the example, so it shares the example's run path
# to the library directory chosen above.
if(TARGET movraebpf_cli)
  set_target_properties(movraebpf_cli PROPERTIES INSTALL_RPATH "${MOVRAEBPF_BIN_RPATH}")
endif()

# CMake package: movraebpf::movraebpf with its include directory and libbpf.
install(EXPORT movraebpfTargets
  NAMESPACE movraebpf::
  FILE movraebpfTargets.cmake
  DESTINATION ${MOVRAEBPF_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/movraebpfConfig.cmake.in
  ${PROJECT_BINARY_DIR}/movraebpfConfig.cmake
  INSTALL_DESTINATION ${MOVRAEBPF_INSTALL_CMAKEDIR}
  NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/movraebpfConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/movraebpfConfig.cmake
  ${PROJECT_BINARY_DIR}/movraebpfConfigVersion.cmake
  DESTINATION ${MOVRAEBPF_INSTALL_CMAKEDIR})

# pkg-config: absolute paths under the prefix given at install time
# (cmake --install --prefix, or /usr inside the Debian package).  The first
# step fills in everything but the prefix; the install fills that in, in a
# file of its own per prefix, since installs may run side by side.
set(MOVRA_PC_PREFIX "@MOVRA_PC_PREFIX@")
foreach(_movra_dir LIBDIR INCLUDEDIR)
  if(_movra_dir STREQUAL "LIBDIR")
    set(_movra_path ${MOVRAEBPF_INSTALL_LIBDIR})
  else()
    set(_movra_path ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  if(IS_ABSOLUTE "${_movra_path}")
    set(MOVRA_PC_${_movra_dir} "${_movra_path}")
  else()
    set(MOVRA_PC_${_movra_dir} "\${prefix}/${_movra_path}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/movraebpf.pc.in
  ${PROJECT_BINARY_DIR}/pkgconfig/movraebpf.pc.in @ONLY)
if(IS_ABSOLUTE "${MOVRAEBPF_INSTALL_LIBDIR}")
  set(_movra_pc_dest "${MOVRAEBPF_INSTALL_LIBDIR}/pkgconfig")
else()
  set(_movra_pc_dest "\${CMAKE_INSTALL_PREFIX}/${MOVRAEBPF_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
  set(MOVRA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 _movra_pc_key \"\${CMAKE_INSTALL_PREFIX}\")
  set(_movra_pc \"${PROJECT_BINARY_DIR}/pkgconfig/\${_movra_pc_key}/movraebpf.pc\")
  configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/movraebpf.pc.in\" \"\${_movra_pc}\" @ONLY)
  file(INSTALL DESTINATION \"${_movra_pc_dest}\"
       TYPE FILE FILES \"\${_movra_pc}\")")

# Debian package: cpack -G DEB in the build directory.
set(MOVRAEBPF_PACKAGE_MAINTAINER "The libmovraebpf developers <movraebpf@example.org>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME movraebpf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The libmovraebpf developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "switch eBPF probes on and off at run time")
set(CPACK_PACKAGE_DESCRIPTION
  "libmovraebpf.so gives a host program a small handle on eBPF probing: it loads a BPF object, switches its programs on and off by name or as uprobes, delivers their perf-buffer records when polled and writes map entries.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CONTACT "${MOVRAEBPF_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MOVRAEBPF_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps (dpkg-dev) reads what the binaries link: libbpf1 (>= 0.6),
# libc6, libstdc++6, zlib1g...  Without it, name the run-time needs by hand.
find_program(MOVRAEBPF_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MOVRAEBPF_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found: the Debian package lists its dependencies by hand")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libbpf1 (>= 1:0.6.0), libc6, libstdc++6, libgcc-s1, zlib1g")
endif()
# The header includes <bpf/libbpf.h>: compiling a host needs libbpf-dev.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libbpf-dev")
include(CPack)
