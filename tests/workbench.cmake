# The workbench commands: what an object holds, records decoded through BTF.
movra_add_test(record_plan_test record_plan_test.cpp LIBS movra_cli_core NO_KERNEL)
add_dependencies(record_plan_test bpf_fixture_record_kinds)
