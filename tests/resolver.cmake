# The ELF resolver: a table over objects built here (and system files), and
# one kernel test that fires uprobes at the offsets it finds.
set(_rv ${CMAKE_CURRENT_SOURCE_DIR}/resolver)
# The objects' layout is what the tests are about: build them the same way
# in every configuration, sanitizers off.
function(movra_rv_plain target)
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "-O2;-fno-ipa-icf" LINK_OPTIONS "")
endfunction()

# Versioned names; text moved off its file offset (p_vaddr != p_offset).
add_library(movra_rv_versioned SHARED ${_rv}/versioned.c ${_rv}/twin.c)
movra_rv_plain(movra_rv_versioned)
target_link_options(movra_rv_versioned PRIVATE
  -Wl,--version-script=${_rv}/versioned.map -Wl,-z,separate-code -Wl,-Ttext-segment=0x200000)
set_target_properties(movra_rv_versioned PROPERTIES LINK_DEPENDS ${_rv}/versioned.map)

# One function under several names (exported by default, exported under an
# older version, local aliases), and one with local names only.
add_library(movra_rv_aliases SHARED ${_rv}/aliases.c)
movra_rv_plain(movra_rv_aliases)
target_link_options(movra_rv_aliases PRIVATE -Wl,--version-script=${_rv}/aliases.map)
set_target_properties(movra_rv_aliases PROPERTIES LINK_DEPENDS ${_rv}/aliases.map)

# A global function and a static namesake in another file.
add_library(movra_rv_namesake SHARED ${_rv}/namesake.c ${_rv}/namesake_local.c)
movra_rv_plain(movra_rv_namesake)

# What the targeting tests probe through the command: a nop sled, a glob
# family, C++ overloads.
add_library(movra_rv_probe SHARED ${_rv}/probe_lib.cpp)
movra_rv_plain(movra_rv_probe)

# Calls into a library it opens by path: started by -c, or run in a chroot.
add_executable(movra_rv_caller ${_rv}/caller.c)
movra_rv_plain(movra_rv_caller)
target_link_libraries(movra_rv_caller PRIVATE ${CMAKE_DL_LIBS})

add_library(movra_rv_import SHARED ${_rv}/import.c)
movra_rv_plain(movra_rv_import)

add_executable(movra_rv_exe ${_rv}/exe.c)
movra_rv_plain(movra_rv_exe)
target_compile_options(movra_rv_exe PRIVATE -fno-pie)
target_link_options(movra_rv_exe PRIVATE -no-pie)
set_target_properties(movra_rv_exe PROPERTIES POSITION_INDEPENDENT_CODE OFF)

add_library(movra_rv_reloc OBJECT ${_rv}/twin.c)
movra_rv_plain(movra_rv_reloc)
add_library(movra_rv_archive STATIC ${_rv}/twin.c)
movra_rv_plain(movra_rv_archive)

# The versioned library stripped, with its .symtab in a separate debug file
# that one copy names by .gnu_debuglink and the other only by build-id.
set(_rv_dbg ${CMAKE_CURRENT_BINARY_DIR}/resolver-debug)
add_custom_command(
  OUTPUT ${_rv_dbg}/versioned.debug ${_rv_dbg}/versioned-linked.so ${_rv_dbg}/versioned-buildid.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_rv_dbg}
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:movra_rv_versioned> ${_rv_dbg}/versioned.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${_rv_dbg}/versioned.debug
          $<TARGET_FILE:movra_rv_versioned> ${_rv_dbg}/versioned-linked.so
  COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:movra_rv_versioned> ${_rv_dbg}/versioned-buildid.so
  DEPENDS movra_rv_versioned
  COMMENT "stripped resolver fixtures and their debug file"
  VERBATIM)
add_custom_target(movra_rv_debug_files DEPENDS ${_rv_dbg}/versioned.debug)

set(_rv_defs
  MOVRA_RV_DEBUG_DIR="${_rv_dbg}"
  MOVRA_RV_VERSIONED="$<TARGET_FILE:movra_rv_versioned>"
  MOVRA_RV_ALIASES="$<TARGET_FILE:movra_rv_aliases>"
  MOVRA_RV_IMPORT="$<TARGET_FILE:movra_rv_import>"
  MOVRA_RV_NAMESAKE="$<TARGET_FILE:movra_rv_namesake>"
  MOVRA_RV_PROBE="$<TARGET_FILE:movra_rv_probe>"
  MOVRA_RV_CALLER="$<TARGET_FILE:movra_rv_caller>"
  MOVRA_RV_EXE="$<TARGET_FILE:movra_rv_exe>"
  MOVRA_RV_RELOC="$<TARGET_OBJECTS:movra_rv_reloc>"
  MOVRA_RV_ARCHIVE="$<TARGET_FILE:movra_rv_archive>"
  MOVRA_RV_SOURCE="${_rv}/versioned.c")
set(_rv_objects movra_rv_debug_files movra_rv_versioned movra_rv_aliases movra_rv_namesake movra_rv_probe movra_rv_caller movra_rv_import movra_rv_exe movra_rv_reloc movra_rv_archive)

movra_add_test(resolver_test resolver_test.cpp NO_KERNEL LIBS movra_cli_core ${CMAKE_DL_LIBS})
target_compile_definitions(resolver_test PRIVATE ${_rv_defs})
add_dependencies(resolver_test ${_rv_objects})

movra_add_test(resolver_uprobe_test resolver_uprobe_test.cpp LIBS movra_resolver ${CMAKE_DL_LIBS})
target_compile_definitions(resolver_uprobe_test PRIVATE ${_rv_defs})
add_dependencies(resolver_uprobe_test ${_rv_objects})

find_package(nlohmann_json 3 REQUIRED)
# The command's probe targeting, end to end: refusals need no kernel, the
# probes that fire do.
movra_add_test(probe_target_test probe_target_test.cpp cli_child.cpp cli_records.cpp
               LIBS movra_resolver movra_rv_probe movra_target nlohmann_json::nlohmann_json)
target_compile_definitions(probe_target_test PRIVATE ${_rv_defs} MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>")
target_include_directories(probe_target_test PRIVATE ${_rv})
add_dependencies(probe_target_test ${_rv_objects} movraebpf_cli)

movra_add_test(symbols_test symbols_test.cpp NO_KERNEL LIBS movra_cli_core nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
target_compile_definitions(symbols_test PRIVATE ${_rv_defs})
add_dependencies(symbols_test ${_rv_objects})

# Resolution tables: the shorthand, the demangler, globs, debug files.
movra_add_test(probe_resolution_test probe_resolution_test.cpp NO_KERNEL LIBS movra_resolver ${CMAKE_DL_LIBS})
target_compile_definitions(probe_resolution_test PRIVATE ${_rv_defs})
add_dependencies(probe_resolution_test ${_rv_objects})
