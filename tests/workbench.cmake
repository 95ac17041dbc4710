# The workbench commands: what an object holds, records decoded through BTF.
movra_add_test(record_plan_test record_plan_test.cpp LIBS movra_cli_core NO_KERNEL)
movra_add_test(probe_names_test probe_names_test.cpp LIBS movra_cli_core NO_KERNEL)
add_dependencies(record_plan_test bpf_fixture_record_kinds)
movra_add_test(list_test list_test.cpp cli_child.cpp LIBS movra_cli_core nlohmann_json::nlohmann_json NO_KERNEL)
target_compile_definitions(list_test PRIVATE MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>")
add_dependencies(list_test movraebpf_cli bpf_fixture_record_kinds bpf_fixture_wild_filters bpf_fixture_list_reach)
movra_add_test(record_sink_test record_sink_test.cpp LIBS movra_cli_core nlohmann_json::nlohmann_json NO_KERNEL)
target_include_directories(record_sink_test PRIVATE ${PROJECT_SOURCE_DIR}/cli)
target_compile_definitions(record_sink_test PRIVATE
  MOVRA_DEMO_OBJECT_FILE="$<TARGET_PROPERTY:movraebpf_demo_object,MOVRAEBPF_BPF_OBJECT>")
add_dependencies(record_sink_test bpf_fixture_record_kinds movraebpf_demo_object)
movra_add_test(record_run_test record_run_test.cpp cli_child.cpp LIBS nlohmann_json::nlohmann_json)
target_compile_definitions(record_run_test PRIVATE MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>")
add_dependencies(record_run_test movraebpf_cli bpf_fixture_record_kinds)
# Names from files with control bytes in them, as every command shows them.
movra_add_test(hostile_names_test hostile_names_test.cpp cli_child.cpp LIBS nlohmann_json::nlohmann_json)
target_compile_definitions(hostile_names_test PRIVATE ${_rv_defs} MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>")
add_dependencies(hostile_names_test movraebpf_cli bpf_fixture_record_kinds ${_rv_objects})
# --format csv of every command, against its JSON and two strict CSV readers.
movra_add_test(csv_output_test csv_output_test.cpp cli_child.cpp LIBS movra_cli_core nlohmann_json::nlohmann_json)
target_compile_definitions(csv_output_test PRIVATE ${_rv_defs} MOVRA_CLI_EXE="$<TARGET_FILE:movraebpf_cli>")
add_dependencies(csv_output_test movraebpf_cli bpf_fixture_record_kinds ${_rv_objects})
# Globals set before load, through the BTF of an opened object (src/globals).
movra_add_test(globals_test globals_test.cpp NO_KERNEL LIBS movraebpf_globals PkgConfig::LIBELF)
add_dependencies(globals_test bpf_fixture_wild_filters)
# Counts and histograms of records: bucketing and drawing, fields by name.
movra_add_test(answers_test answers_test.cpp LIBS movra_cli_core nlohmann_json::nlohmann_json NO_KERNEL)
add_dependencies(answers_test bpf_fixture_record_kinds)
