# The warnings every target of this project is built with, set once here
# for the whole tree (the BPF objects clang compiles too).  CI turns
# MOVRAEBPF_WERROR on, so that a new warning fails the build there.
option(MOVRAEBPF_WERROR "Treat compiler warnings as errors" OFF)

set(MOVRAEBPF_WARNINGS -Wall -Wextra)
if(MOVRAEBPF_WERROR)
  list(APPEND MOVRAEBPF_WARNINGS -Werror)
endif()
add_compile_options(${MOVRAEBPF_WARNINGS})
# Read by movraebpf_add_bpf_object(); empty for the package's users.
set(MOVRAEBPF_BPF_FLAGS ${MOVRAEBPF_WARNINGS})
