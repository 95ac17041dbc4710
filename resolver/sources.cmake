# The resolver's sources, for its library and for the fuzz target, which
# builds them on its own with clang.
set(MOVRA_RESOLVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/numbers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resolve_reason.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elf_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/root_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ld_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/target_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/target_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demangle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/function_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol_resolver.cpp)
