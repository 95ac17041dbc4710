# The Debian packages, one per install component (cmake/Packaging.cmake):
# `cpack -G DEB` in the build directory writes libmovraebpf1, libmovraebpf-dev
# and movraebpf .deb files.  Each package carries its copyright file and
# changelog; binaries are stripped and debug information is dropped.
include(DebianVersion)
set(_movra_deb_src ${CMAKE_CURRENT_LIST_DIR}/debian)
set(_movra_deb_out ${PROJECT_BINARY_DIR}/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The changelog's latest entry names the version being packaged.
file(STRINGS ${_movra_deb_src}/changelog _movra_head LIMIT_COUNT 1)
if(NOT _movra_head MATCHES "^movraebpf \\(${MOVRAEBPF_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog starts with '${_movra_head}'; "
                      "add an entry for ${MOVRAEBPF_DEBIAN_VERSION}")
endif()

movra_gzip(${_movra_deb_src}/changelog ${_movra_deb_out}/changelog.Debian.gz)

# The machine-readable copyright file, its licence text taken from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _movra_license)
set(MOVRA_COPYRIGHT_HOLDERS "")
set(MOVRA_LICENSE_TEXT "")
set(_movra_in_text OFF)
foreach(_line IN LISTS _movra_license)
  if(_line MATCHES "^Copyright \\(c\\) (.*)$")
    set(MOVRA_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^Permission ")
    set(_movra_in_text ON)
  endif()
  if(_movra_in_text)
    if(_line STREQUAL "")
      string(APPEND MOVRA_LICENSE_TEXT " .\n")
    else()
      string(APPEND MOVRA_LICENSE_TEXT " ${_line}\n")
    endif()
  endif()
endforeach()
string(STRIP "${MOVRA_LICENSE_TEXT}" MOVRA_LICENSE_TEXT)
string(PREPEND MOVRA_LICENSE_TEXT " ")
configure_file(${_movra_deb_src}/copyright.in ${_movra_deb_out}/copyright @ONLY)

# movra_package_docs(<component> <package> [OVERRIDES]): the files every
# package has in /usr/share/doc/<package>, and with OVERRIDES its lintian
# overrides, each with the reason in a comment.
function(movra_package_docs component package)
  cmake_parse_arguments(ARG "OVERRIDES" "" "" ${ARGN})
  install(FILES ${_movra_deb_out}/copyright ${_movra_deb_out}/changelog.Debian.gz
    DESTINATION ${MOVRAEBPF_INSTALL_DOCROOT}/${package} COMPONENT ${component})
  if(ARG_OVERRIDES)
    install(FILES ${_movra_deb_src}/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      RENAME ${package} COMPONENT ${component})
  endif()
endfunction()
movra_package_docs(runtime libmovraebpf1 OVERRIDES)
movra_package_docs(dev libmovraebpf-dev)
if(TARGET movraebpf_cli)
  movra_package_docs(tools movraebpf OVERRIDES)
endif()

# Downstream dpkg-shlibdeps reads this to make a host's package depend on
# libmovraebpf1 of at least this upstream version.  The loader cache is
# refreshed by dpkg's ldconfig trigger, not by a maintainer script.
get_target_property(MOVRA_SOVERSION movraebpf SOVERSION)
configure_file(${_movra_deb_src}/shlibs.in ${_movra_deb_out}/shlibs @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME movraebpf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The libmovraebpf developers")
set(CPACK_PACKAGE_CONTACT "${MOVRAEBPF_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(TARGET movraebpf_cli)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MOVRAEBPF_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MOVRAEBPF_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE movraebpf)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# CPack indents the lines of a description and marks its empty lines.
set(_movra_deb_common
"libmovraebpf lets a host program - a monitoring or security agent, say -
switch eBPF probes on and off at run time without learning libbpf. It
loads a compiled BPF object, attaches its programs by name or as uprobes
and uretprobes at a file offset, delivers the records they write to a
perf-event array whenever the host polls, writes map entries and takes
everything down again.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libmovraebpf1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"library to switch eBPF probes on and off at run time
${_movra_deb_common}

This package contains the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${_movra_deb_out}/shlibs ${_movra_deb_src}/triggers)
# CPack adds an ldconfig postinst to any package whose dependencies it
# computes and that holds a shared library, so the library's run-time
# dependencies are computed at packaging time instead (DebianDepends.cmake).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmovraebpf-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The header includes <bpf/libbpf.h>.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libmovraebpf1 (= ${MOVRAEBPF_DEBIAN_VERSION}), libbpf-dev (>= 1:1.0.0)")
# movraebpf_add_bpf_object() compiles with clang, and VMLINUX asks bpftool
# for vmlinux.h; a host built without BPF objects of its own needs neither.
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "clang, bpftool")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"library to switch eBPF probes on and off at run time - development files
${_movra_deb_common}

This package contains the header, the CMake package and the pkg-config
file to build hosts against the library, the header that declares the
event map in BPF objects, the CMake function movraebpf_add_bpf_object()
that compiles them (with clang, and bpftool for a vmlinux.h), and an
example host.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME movraebpf)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the library in the build tree (DebianDepends.cmake)
# but knows no package for it: the command is built against exactly this
# library, so it is named here.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libmovraebpf1 (= ${MOVRAEBPF_DEBIAN_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"workbench for BPF objects, built on libmovraebpf
movraebpf runs a BPF object through libmovraebpf and prints the records its
programs write, as text or JSON lines, or decoded through a record type of
the object's BTF: switch programs on by name, attach uprobes and uretprobes
by symbol or glob, trace one process or a command it starts, set map
entries, stop after a count or a time. It also lists the functions of a
file that a uprobe can go on with their file offsets, shows the programs,
maps and record types of an object without loading it, and ships a demo
object that reports new processes.

Loading BPF programs needs root, or CAP_BPF with CAP_PERFMON.")

# What dpkg-shlibdeps needs of the build tree, when cpack runs.
file(GENERATE OUTPUT ${_movra_deb_out}/CPackProjectConfig.cmake
  INPUT ${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${_movra_deb_out}/CPackProjectConfig.cmake)
include(CPack)
