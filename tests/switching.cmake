# Switching by name, event delivery and map writes.
movra_add_test(by_name_test by_name_test.cpp)
movra_add_test(events_test events_test.cpp)
movra_add_test(map_update_test map_update_test.cpp)
