# The movraebpf command: parsing and formatting in-process, everything else
# through the built executable.
find_package(nlohmann_json 3 REQUIRED)
movra_add_test(cli_parse_test cli_parse_test.cpp cli_child.cpp LIBS movra_cli_core NO_KERNEL)
movra_add_test(poll_deadlines_test poll_deadlines_test.cpp LIBS movra_cli_core NO_KERNEL)
movra_add_test(cli_out_buffer_test cli_out_buffer_test.cpp
               LIBS movra_cli_core nlohmann_json::nlohmann_json NO_KERNEL)
movra_add_test(cli_sink_test cli_sink_test.cpp LIBS movra_cli_core NO_KERNEL)
movra_add_test(cli_text_table_test cli_text_table_test.cpp LIBS movra_cli_core NO_KERNEL)
movra_add_test(cli_interval_header_test cli_interval_header_test.cpp LIBS movra_cli_core NO_KERNEL)
movra_add_test(cli_output_stream_test cli_output_stream_test.cpp LIBS movra_cli_core NO_KERNEL)
target_compile_definitions(cli_sink_test PRIVATE
  MOVRA_DEMO_OBJECT_FILE="$<TARGET_PROPERTY:movraebpf_demo_object,MOVRAEBPF_BPF_OBJECT>")
add_dependencies(cli_sink_test movraebpf_demo_object)
movra_add_test(cli_test cli_test.cpp cli_child.cpp cli_records.cpp
               LIBS movra_cli_core movra_resolver movra_target nlohmann_json::nlohmann_json)
movra_add_test(cli_output_test cli_output_test.cpp cli_child.cpp)
movra_add_test(cli_lost_output_test cli_lost_output_test.cpp cli_child.cpp NO_KERNEL)
movra_add_test(cli_prog_test cli_prog_test.cpp cli_child.cpp LIBS movra_resolver movra_target)
# Many uprobes of one file in one multi link, and records naming the probe.
movra_add_test(cli_multi_test cli_multi_test.cpp cli_child.cpp cli_records.cpp
               LIBS movra_resolver movra_target nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
target_compile_definitions(cli_multi_test PRIVATE MOVRA_MULTI_TARGET_LIB="$<TARGET_FILE:movra_multi_target>")
add_dependencies(cli_multi_test bpf_fixture_multi movra_multi_target)
# --set on a per-CPU map, read back from the running command's map.
movra_add_test(cli_set_test cli_set_test.cpp cli_child.cpp)
add_dependencies(cli_set_test bpf_fixture_percpu_set)
# Objects written for libbpf alone: ring buffers, event maps by other names.
movra_add_test(cli_events_test cli_events_test.cpp cli_child.cpp LIBS nlohmann_json::nlohmann_json)
# --const on an object written for a skeleton loader, programs on demand.
movra_add_test(cli_globals_test cli_globals_test.cpp cli_child.cpp LIBS nlohmann_json::nlohmann_json)
add_dependencies(cli_globals_test bpf_fixture_wild_filters bpf_fixture_verifier_reject)
# An object from the wild: execsnoop of Debian's libbpf-tools, cut out of its program.
movra_add_test(libbpf_tools_test libbpf_tools_test.cpp cli_child.cpp LIBS nlohmann_json::nlohmann_json)
target_compile_definitions(libbpf_tools_test PRIVATE
  MOVRA_EXTRACT_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/extract-bpf-object")
# The script that cuts objects out of programs, on what it may be handed.
movra_add_test(extract_object_test extract_object_test.cpp NO_KERNEL)
target_compile_definitions(extract_object_test PRIVATE
  MOVRA_EXTRACT_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/extract-bpf-object")
add_dependencies(extract_object_test bpf_fixture_record_kinds bpf_fixture_probes)
foreach(_t cli_parse_test cli_test cli_multi_test cli_output_test cli_lost_output_test cli_prog_test
           cli_set_test cli_events_test cli_globals_test libbpf_tools_test)
  target_compile_definitions(${_t} PRIVATE
    MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>"
    MOVRA_PROJECT_VERSION="${PROJECT_VERSION}")
  add_dependencies(${_t} movraebpf_cli)
endforeach()

# The folders of cli/, src/ and resolver/ include one way, in the order docs/layers.txt lists.
movra_add_test(cli_layers_test cli_layers_test.cpp NO_KERNEL)
target_compile_definitions(cli_layers_test PRIVATE MOVRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The man page, checked against every command's --help.
movra_add_test(man_page_test man_page_test.cpp cli_child.cpp LIBS movra_cli_core NO_KERNEL)
set(_man_installed ${PROJECT_SOURCE_DIR}/cli/movraebpf.1)
if(MOVRAEBPF_INSTALL)
  set(_man_installed ${PROJECT_BINARY_DIR}/man/movraebpf.1.gz)
endif()
target_compile_definitions(man_page_test PRIVATE
  MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>"
  MOVRA_MAN_SOURCE="${PROJECT_SOURCE_DIR}/cli/movraebpf.1"
  MOVRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  MOVRA_MAN_INSTALLED="${_man_installed}")
add_dependencies(man_page_test movraebpf_cli)

# The bash completion, run by bash against the built command.
movra_add_test(completion_test completion_test.cpp LIBS movra_cli_core NO_KERNEL)
target_compile_definitions(completion_test PRIVATE
  MOVRA_COMPLETION="${PROJECT_SOURCE_DIR}/cli/movraebpf.bash-completion"
  MOVRA_CLI_DIR="$<TARGET_FILE_DIR:movraebpf_cli>"
  MOVRA_TARGET_LIB="$<TARGET_FILE:movra_target>")
add_dependencies(completion_test movraebpf_cli movra_target bpf_fixture_multi)

# run -c and -p through the header's process filter.
add_executable(movra_getpgid_caller getpgid_caller.c)
add_executable(movra_thread_caller thread_caller.c)
movra_add_test(pid_filter_test pid_filter_test.cpp cli_child.cpp cli_records.cpp
               LIBS nlohmann_json::nlohmann_json)
target_compile_definitions(pid_filter_test PRIVATE
  MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>"
  MOVRA_GETPGID_CALLER="$<TARGET_FILE:movra_getpgid_caller>"
  MOVRA_THREAD_CALLER="$<TARGET_FILE:movra_thread_caller>")
add_dependencies(pid_filter_test movraebpf_cli movra_getpgid_caller movra_thread_caller bpf_fixture_probes
                 bpf_fixture_no_filter bpf_fixture_two_slot_filter)

# run -c from the command's side: its descriptors, its end, its terminal.
movra_add_test(cli_command_test cli_command_test.cpp cli_child.cpp cli_records.cpp
               LIBS nlohmann_json::nlohmann_json util)
target_compile_definitions(cli_command_test PRIVATE
  MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>"
  MOVRA_GETPGID_CALLER="$<TARGET_FILE:movra_getpgid_caller>")
add_dependencies(cli_command_test movraebpf_cli movra_getpgid_caller bpf_fixture_probes)

# stdout over time: records written as they come, answers kept from a slow reader.
movra_add_test(cli_stream_test cli_stream_test.cpp cli_child.cpp cli_records.cpp
               LIBS nlohmann_json::nlohmann_json)
target_compile_definitions(cli_stream_test PRIVATE
  MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>"
  MOVRA_GETPGID_CALLER="$<TARGET_FILE:movra_getpgid_caller>")
add_dependencies(cli_stream_test movraebpf_cli movra_getpgid_caller bpf_fixture_answers bpf_fixture_probes)

# run --dump: the dumps fixture's maps, filled for -c's processes, printed
# in every format at the end and every --interval.
movra_add_test(cli_dump_test cli_dump_test.cpp cli_child.cpp)
target_compile_definitions(cli_dump_test PRIVATE
  MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>"
  MOVRA_GETPGID_CALLER="$<TARGET_FILE:movra_getpgid_caller>")
add_dependencies(cli_dump_test movraebpf_cli movra_getpgid_caller bpf_fixture_dumps)

# --count-by, --hist and --lhist over records fired by a command.
movra_add_test(answers_run_test answers_run_test.cpp cli_child.cpp LIBS nlohmann_json::nlohmann_json movra_target)
target_compile_definitions(answers_run_test PRIVATE
  MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>"
  MOVRA_GETPGID_CALLER="$<TARGET_FILE:movra_getpgid_caller>")
add_dependencies(answers_run_test movraebpf_cli movra_getpgid_caller bpf_fixture_answers bpf_fixture_latency
                 bpf_fixture_multi)

# Errors and warnings: documents on stderr in json, the same lines as ever otherwise.
movra_add_test(cli_report_test cli_report_test.cpp cli_child.cpp LIBS nlohmann_json::nlohmann_json)
target_compile_definitions(cli_report_test PRIVATE
  MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>"
  MOVRA_GETPGID_CALLER="$<TARGET_FILE:movra_getpgid_caller>")
add_dependencies(cli_report_test movraebpf_cli movra_getpgid_caller bpf_fixture_probes bpf_fixture_no_filter
                 bpf_fixture_verifier_reject)
