# add_bpf_object(<target> <source.bpf.c> [OUTPUT <file.o>] [INCLUDES dir...])
# Compiles one BPF C source into a BPF ELF object with clang.  The object is
# a build product of <target>, so other targets can depend on it.
find_program(BPF_CLANG NAMES clang clang-16 clang-15 clang-14 REQUIRED)

execute_process(COMMAND uname -m OUTPUT_VARIABLE _bpf_machine OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_bpf_machine STREQUAL "x86_64")
  set(BPF_TARGET_ARCH x86)
else()
  set(BPF_TARGET_ARCH ${_bpf_machine})
endif()
set(BPF_MULTIARCH_INCLUDE /usr/include/${_bpf_machine}-linux-gnu)

function(add_bpf_object target source)
  cmake_parse_arguments(ARG "" "OUTPUT" "INCLUDES" ${ARGN})
  get_filename_component(_src ${source} ABSOLUTE)
  if(NOT ARG_OUTPUT)
    get_filename_component(_name ${source} NAME_WE)
    set(ARG_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${_name}.bpf.o)
  endif()
  set(_inc -I${CMAKE_CURRENT_SOURCE_DIR} -I${BPF_MULTIARCH_INCLUDE})
  foreach(_d ${ARG_INCLUDES})
    list(APPEND _inc -I${_d})
  endforeach()
  foreach(_d ${LIBBPF_INCLUDE_DIRS})
    list(APPEND _inc -I${_d})
  endforeach()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${BPF_CLANG} -g -O2 -target bpf -D__TARGET_ARCH_${BPF_TARGET_ARCH}
            ${_inc} -c ${_src} -o ${ARG_OUTPUT}
    DEPENDS ${_src}
    IMPLICIT_DEPENDS C ${_src}
    COMMENT "BPF ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
  set_target_properties(${target} PROPERTIES BPF_OBJECT ${ARG_OUTPUT})
endfunction()
