# Debian's hardening flags for every target this project builds: the
# packages must pass lintian's hardening checks, and a build from source
# should be no weaker than the package.  BPF objects are compiled by custom
# commands and do not see these.
option(MOVRAEBPF_HARDENING "Build with fortify, stack protector, full RELRO and PIE" ON)

# Fortify needs the optimizer, and hides reads from AddressSanitizer.
# A generator expression: true in the configurations that get it.
set(MOVRAEBPF_FORTIFIED "$<AND:$<BOOL:${MOVRAEBPF_HARDENING}>,$<NOT:$<BOOL:${MOVRAEBPF_SANITIZE}>>,$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>>")

if(MOVRAEBPF_HARDENING)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong "$<${MOVRAEBPF_FORTIFIED}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
