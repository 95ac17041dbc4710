# Install rules, the CMake package, the pkg-config file and the Debian
# packages.  Included at the end of the top-level CMakeLists.txt, when every
# target exists.  Every file belongs to one install component, and each
# component is one Debian package:
#   runtime  libmovraebpf1     the shared library
#   dev      libmovraebpf-dev  header, CMake package, pkg-config file, example
#   tools    movraebpf         the command-line host, its demo object, man page
include(CMakePackageConfigHelpers)

# movra_gzip(<in> <out>): gzip -9n, as Debian compresses documentation (no
# name or time stamp, so the packages build reproducibly).
function(movra_gzip in out)
  get_filename_component(_dir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${_dir})
  execute_process(COMMAND gzip -9nc INPUT_FILE ${in} OUTPUT_FILE ${out}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip ${in} failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
endfunction()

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

# The library, its SONAME link and the unversioned link that hosts
# dlopen(), all in the runtime package: a host must load with nothing else.
install(TARGETS movraebpf EXPORT movraebpfTargets
  LIBRARY DESTINATION ${MOVRAEBPF_INSTALL_LIBDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/movraebpf.h ${PROJECT_SOURCE_DIR}/include/movraebpf.bpf.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/movraebpf/probes.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/movraebpf COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${MOVRAEBPF_INSTALL_DOCROOT}/libmovraebpf-dev COMPONENT dev)
# The guides README.md links to, beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${MOVRAEBPF_INSTALL_DOCROOT}/libmovraebpf-dev/docs COMPONENT dev
  FILES_MATCHING PATTERN "*.md")

# The example host ships as source to copy from; its program is not
# installed.
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.cpp
  DESTINATION ${MOVRAEBPF_INSTALL_DOCROOT}/libmovraebpf-dev/examples COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/agent/agent.cpp ${PROJECT_SOURCE_DIR}/examples/agent/plain_libbpf.c
  DESTINATION ${MOVRAEBPF_INSTALL_DOCROOT}/libmovraebpf-dev/examples/agent COMPONENT dev)

# The command-line host installs itself, its demo object, man page and
# completion into the tools component (cli/CMakeLists.txt).  It finds the
# library through the run path when installed under another prefix.
if(TARGET movraebpf_cli)
  set_target_properties(movraebpf_cli PROPERTIES INSTALL_RPATH "${MOVRAEBPF_BIN_RPATH}")
  movra_gzip(${PROJECT_SOURCE_DIR}/cli/movraebpf.1 ${PROJECT_BINARY_DIR}/man/movraebpf.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/movraebpf.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/movraebpf.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME movraebpf COMPONENT tools)
endif()

# CMake package: movraebpf::movraebpf with its include directory and libbpf.
install(EXPORT movraebpfTargets
  NAMESPACE movraebpf::
  FILE movraebpfTargets.cmake
  DESTINATION ${MOVRAEBPF_INSTALL_CMAKEDIR}
  COMPONENT dev)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/movraebpfConfig.cmake.in
  ${PROJECT_BINARY_DIR}/movraebpfConfig.cmake
  INSTALL_DESTINATION ${MOVRAEBPF_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR
  NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/movraebpfConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/movraebpfConfig.cmake
  ${PROJECT_BINARY_DIR}/movraebpfConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/BpfObject.cmake
  DESTINATION ${MOVRAEBPF_INSTALL_CMAKEDIR}
  COMPONENT dev)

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
       TYPE FILE FILES \"\${_movra_pc}\")"
  COMPONENT dev)

include(DebianPackages)
