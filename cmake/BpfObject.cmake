# movraebpf_add_bpf_object(<target> <source.bpf.c> [OUTPUT <file.o>]
#                          [INCLUDES <dir>...] [VMLINUX])
#
# Compiles one BPF C source into a BPF ELF object with clang, as this
# project builds its own:
#   clang -g -O2 -target bpf -D__TARGET_ARCH_<arch> -MD -c <source> -o <file.o>
# with the caller's source directory, the multiarch include directory
# (<asm/...>), libbpf's include directories and INCLUDES on the include
# path.  <target> is a custom target, built by default, that produces the
# object; make others wait for it with add_dependencies().  Headers the
# source includes are tracked through clang's depfile under every generator.
#
# The object's path (default ${CMAKE_CURRENT_BINARY_DIR}/<name>.bpf.o) is
#   - the target property MOVRAEBPF_BPF_OBJECT, for generator expressions:
#     $<TARGET_PROPERTY:<target>,MOVRAEBPF_BPF_OBJECT>
#   - the variable <target>_BPF_OBJECT in the caller's scope.
#
# VMLINUX puts a vmlinux.h with every kernel type on the include path, for
# CO-RE, as a system header (-isystem: no warnings from it): written once
# per build tree from the running kernel's BTF by bpftool, or copied from
# MOVRAEBPF_VMLINUX_H when that is set.
#
# <movraebpf.bpf.h>, the event map and movraebpf_output(), is always on the
# include path, searched after the system's directories.
#
# MOVRAEBPF_BPF_FLAGS, when set, adds its flags (warnings, say) to every
# compile.
#
# Cache variables: MOVRAEBPF_CLANG (the clang to use), MOVRAEBPF_BPFTOOL,
# MOVRAEBPF_KERNEL_BTF (default /sys/kernel/btf/vmlinux), MOVRAEBPF_VMLINUX_H
# (a vmlinux.h of your own, for cross or offline builds).
if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "movraebpf_add_bpf_object() needs CMake 3.20 or newer (depfiles "
                      "for every generator); this is CMake ${CMAKE_VERSION}")
endif()
# Recorded by the functions below, whatever the caller's own policies.
cmake_policy(VERSION 3.20...3.25)

# The installed package sets this before it includes this file; in the
# source tree the header sits in include/ beside cmake/.
if(NOT MOVRAEBPF_BPF_INCLUDE_DIR)
  get_filename_component(MOVRAEBPF_BPF_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../include ABSOLUTE)
endif()

set(MOVRAEBPF_CLANG "" CACHE FILEPATH "clang that compiles BPF objects (found when empty)")
set(MOVRAEBPF_BPFTOOL "" CACHE FILEPATH "bpftool that writes vmlinux.h (found when empty)")
set(MOVRAEBPF_KERNEL_BTF /sys/kernel/btf/vmlinux CACHE FILEPATH
    "kernel BTF that vmlinux.h is written from")
set(MOVRAEBPF_VMLINUX_H "" CACHE FILEPATH
    "a vmlinux.h to use instead of one written from the running kernel")

# The __TARGET_ARCH_ name libbpf's bpf_tracing.h knows the target
# processor by, from the toolchain (CMAKE_SYSTEM_PROCESSOR).
function(_movraebpf_target_arch out)
  set(_p ${CMAKE_SYSTEM_PROCESSOR})
  if(_p MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    set(_arch x86)
  elseif(_p MATCHES "^(aarch64|arm64)")
    set(_arch arm64)
  elseif(_p MATCHES "^arm")
    set(_arch arm)
  elseif(_p MATCHES "^(ppc|powerpc)")
    set(_arch powerpc)
  elseif(_p MATCHES "^s390")
    set(_arch s390)
  elseif(_p MATCHES "^riscv")
    set(_arch riscv)
  elseif(_p MATCHES "^loongarch")
    set(_arch loongarch)
  elseif(_p MATCHES "^mips")
    set(_arch mips)
  elseif(_p MATCHES "^sparc")
    set(_arch sparc)
  else()
    message(FATAL_ERROR "movraebpf_add_bpf_object: no BPF target architecture is known for "
                        "the processor '${_p}' (CMAKE_SYSTEM_PROCESSOR)")
  endif()
  set(${out} ${_arch} PARENT_SCOPE)
endfunction()

# Finds clang and checks once per configuration that it compiles for
# -target bpf with BTF and CO-RE relocations.
function(_movraebpf_check_clang)
  if(NOT MOVRAEBPF_CLANG)
    find_program(_movraebpf_clang_found NAMES clang clang-19 clang-18 clang-17 clang-16 clang-15
                 clang-14 clang-13)
    if(NOT _movraebpf_clang_found)
      message(FATAL_ERROR "movraebpf_add_bpf_object: clang not found.  BPF objects are compiled "
                          "with clang: install the Debian package clang, or set MOVRAEBPF_CLANG.")
    endif()
    set(MOVRAEBPF_CLANG ${_movraebpf_clang_found} CACHE FILEPATH
        "clang that compiles BPF objects (found when empty)" FORCE)
  endif()
  get_property(_checked GLOBAL PROPERTY _MOVRAEBPF_CLANG_CHECKED)
  if(_checked STREQUAL MOVRAEBPF_CLANG)
    return()
  endif()
  if(NOT EXISTS "${MOVRAEBPF_CLANG}" OR IS_DIRECTORY "${MOVRAEBPF_CLANG}")
    message(FATAL_ERROR "movraebpf_add_bpf_object: clang not found at MOVRAEBPF_CLANG="
                        "${MOVRAEBPF_CLANG}: install the Debian package clang, or point "
                        "MOVRAEBPF_CLANG at a clang executable.")
  endif()
  execute_process(COMMAND ${MOVRAEBPF_CLANG} --version
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _out RESULT_VARIABLE _rc)
  string(REGEX MATCH "clang version [0-9][0-9.]*" _version "${_out}")
  if(NOT _rc EQUAL 0 OR NOT _version)
    message(FATAL_ERROR "movraebpf_add_bpf_object: ${MOVRAEBPF_CLANG} is not a working clang "
                        "(--version: ${_out}): install the Debian package clang.")
  endif()
  # A map defined by BTF and a field read through a CO-RE relocation: what
  # every object of this library needs.  A clang without the CO-RE builtin
  # that BPF_CORE_READ() stands on would ignore the attribute and still
  # write BTF, so the builtin is asked for by name.
  set(_dir ${CMAKE_BINARY_DIR}/CMakeFiles/movraebpf)
  file(WRITE ${_dir}/probe.bpf.c
    "#if !__has_builtin(__builtin_preserve_access_index)\n"
    "#error no __builtin_preserve_access_index: no CO-RE relocations\n"
    "#endif\n"
    "struct probe_task { int pid; } __attribute__((preserve_access_index));\n"
    "struct { int (*type)[2]; } probe_map __attribute__((section(\".maps\"), used));\n"
    "__attribute__((section(\"tracepoint/probe\"), used))\n"
    "int probe(struct probe_task *t) { return *__builtin_preserve_access_index(&t->pid); }\n"
    "char LICENSE[] __attribute__((section(\"license\"), used)) = \"GPL\";\n")
  file(REMOVE ${_dir}/probe.bpf.o)
  execute_process(COMMAND ${MOVRAEBPF_CLANG} -g -O2 -target bpf -c ${_dir}/probe.bpf.c
                          -o ${_dir}/probe.bpf.o
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _out RESULT_VARIABLE _rc)
  set(_btf "")
  set(_btf_ext "")
  if(_rc EQUAL 0 AND EXISTS ${_dir}/probe.bpf.o)
    # Section names share their tails in the string table (.rel.BTF).
    file(STRINGS ${_dir}/probe.bpf.o _btf REGEX "\\.BTF$")
    file(STRINGS ${_dir}/probe.bpf.o _btf_ext REGEX "\\.BTF\\.ext$")
  endif()
  if(NOT _btf OR NOT _btf_ext)
    message(FATAL_ERROR "movraebpf_add_bpf_object: ${MOVRAEBPF_CLANG} (${_version}) cannot "
                        "compile -target bpf with BTF and CO-RE relocations; that needs clang "
                        "10 or newer: install the Debian package clang, or set MOVRAEBPF_CLANG.\n"
                        "${_out}")
  endif()
  set_property(GLOBAL PROPERTY _MOVRAEBPF_CLANG_CHECKED ${MOVRAEBPF_CLANG})
endfunction()

# The directory that holds vmlinux.h for this build tree, made on first use.
function(_movraebpf_vmlinux_dir out)
  set(_root ${CMAKE_BINARY_DIR}/movraebpf-vmlinux)
  if(MOVRAEBPF_VMLINUX_H)
    if(NOT EXISTS "${MOVRAEBPF_VMLINUX_H}" OR IS_DIRECTORY "${MOVRAEBPF_VMLINUX_H}")
      message(FATAL_ERROR "movraebpf_add_bpf_object: MOVRAEBPF_VMLINUX_H=${MOVRAEBPF_VMLINUX_H} "
                          "is not a file")
    endif()
    # Copied, so that the include name is vmlinux.h whatever the file's name;
    # a change to it re-runs the configuration and rebuilds the objects.
    configure_file(${MOVRAEBPF_VMLINUX_H} ${_root}/own/vmlinux.h COPYONLY)
    set(${out} ${_root}/own PARENT_SCOPE)
    return()
  endif()
  set(${out} ${_root}/kernel PARENT_SCOPE)
  if(EXISTS ${_root}/kernel/vmlinux.h)
    return()
  endif()
  if(NOT MOVRAEBPF_BPFTOOL)
    find_program(_movraebpf_bpftool_found bpftool PATHS /usr/sbin /sbin)
    if(NOT _movraebpf_bpftool_found)
      message(FATAL_ERROR "movraebpf_add_bpf_object: VMLINUX needs bpftool to write vmlinux.h "
                          "from the kernel's BTF: install the Debian package bpftool, or set "
                          "MOVRAEBPF_VMLINUX_H to a vmlinux.h of your own.")
    endif()
    set(MOVRAEBPF_BPFTOOL ${_movraebpf_bpftool_found} CACHE FILEPATH
        "bpftool that writes vmlinux.h (found when empty)" FORCE)
  endif()
  if(NOT EXISTS "${MOVRAEBPF_BPFTOOL}" OR IS_DIRECTORY "${MOVRAEBPF_BPFTOOL}")
    message(FATAL_ERROR "movraebpf_add_bpf_object: bpftool not found at MOVRAEBPF_BPFTOOL="
                        "${MOVRAEBPF_BPFTOOL}: install the Debian package bpftool, or set "
                        "MOVRAEBPF_VMLINUX_H to a vmlinux.h of your own.")
  endif()
  if(NOT EXISTS "${MOVRAEBPF_KERNEL_BTF}")
    message(FATAL_ERROR "movraebpf_add_bpf_object: VMLINUX needs the kernel's BTF, and there is "
                        "none at ${MOVRAEBPF_KERNEL_BTF}: the kernel must be built with "
                        "CONFIG_DEBUG_INFO_BTF=y.  Or set MOVRAEBPF_VMLINUX_H to a vmlinux.h "
                        "of your own.")
  endif()
  file(MAKE_DIRECTORY ${_root}/kernel)
  execute_process(COMMAND ${MOVRAEBPF_BPFTOOL} btf dump file ${MOVRAEBPF_KERNEL_BTF} format c
                  OUTPUT_FILE ${_root}/kernel/vmlinux.h.part
                  ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    file(REMOVE ${_root}/kernel/vmlinux.h.part)
    message(FATAL_ERROR "movraebpf_add_bpf_object: ${MOVRAEBPF_BPFTOOL} btf dump file "
                        "${MOVRAEBPF_KERNEL_BTF} format c failed (${_rc}): ${_err}")
  endif()
  file(RENAME ${_root}/kernel/vmlinux.h.part ${_root}/kernel/vmlinux.h)
  message(STATUS "vmlinux.h written from ${MOVRAEBPF_KERNEL_BTF}")
endfunction()

function(movraebpf_add_bpf_object target source)
  cmake_parse_arguments(ARG "VMLINUX" "OUTPUT" "INCLUDES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "movraebpf_add_bpf_object(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _movraebpf_check_clang()
  _movraebpf_target_arch(_arch)

  get_filename_component(_src ${source} ABSOLUTE)
  if(NOT ARG_OUTPUT)
    get_filename_component(_name ${source} NAME_WE)
    set(ARG_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${_name}.bpf.o)
  endif()
  get_filename_component(_out ${ARG_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(_out_dir ${_out} DIRECTORY)
  file(MAKE_DIRECTORY ${_out_dir})

  set(_inc -I${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_d ${ARG_INCLUDES})
    get_filename_component(_d ${_d} ABSOLUTE)
    list(APPEND _inc -I${_d})
  endforeach()
  set(_depends ${_src})
  if(ARG_VMLINUX)
    _movraebpf_vmlinux_dir(_vmlinux)
    # A system header: its thousands of kernel types are not the caller's
    # to warn about.
    list(APPEND _inc -isystem ${_vmlinux})
    list(APPEND _depends ${_vmlinux}/vmlinux.h)
  endif()
  # <asm/types.h> and friends live in the multiarch directory on Debian.
  if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS ${CMAKE_SYSROOT}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE})
    list(APPEND _inc -I${CMAKE_SYSROOT}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  # <bpf/bpf_helpers.h> and the rest of libbpf's headers.
  if(TARGET PkgConfig::LIBBPF)
    set(_libbpf_inc "$<TARGET_PROPERTY:PkgConfig::LIBBPF,INTERFACE_INCLUDE_DIRECTORIES>")
    list(APPEND _inc "$<$<BOOL:${_libbpf_inc}>:-I$<JOIN:${_libbpf_inc},$<SEMICOLON>-I>>")
  endif()

  # After the system's directories, so that naming /usr/include here
  # changes nothing else's order.
  list(APPEND _inc -idirafter ${MOVRAEBPF_BPF_INCLUDE_DIR})

  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${MOVRAEBPF_CLANG} -g -O2 -target bpf -D__TARGET_ARCH_${_arch} ${MOVRAEBPF_BPF_FLAGS} ${_inc}
            -MD -MF ${_out}.d -c ${_src} -o ${_out}
    DEPENDS ${_depends}
    DEPFILE ${_out}.d
    COMMENT "BPF ${target}"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${_out})
  set_target_properties(${target} PROPERTIES MOVRAEBPF_BPF_OBJECT ${_out})
  set(${target}_BPF_OBJECT ${_out} PARENT_SCOPE)
endfunction()
