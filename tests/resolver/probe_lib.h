// What the targeting tests call in probe_lib.cpp.
#ifndef MOVRA_TEST_RESOLVER_PROBE_LIB_H
#define MOVRA_TEST_RESOLVER_PROBE_LIB_H

extern "C" {
long movra_rv_sled(long tag);
long movra_rv_glob_one(long tag);
long movra_rv_glob_two(long tag);
long movra_rv_glob_three(long tag);
long movra_rv_glob_ifunc(long tag);
// The label sets the symbol's name outright, as a dot cannot stand in a C identifier. It must
// equal the one in probe_lib.cpp, or calls will not link.
long movra_rv_half_clone(long tag) __asm__("movra_rv_half.isra.0");
}

namespace movra_rv {
class Shape {
public:
    static long area(long tag);
    static long area(long tag, int scale);
    static long perimeter(long tag);
};
long radius_clone(long tag) __asm__("_ZNK8movra_rv3Box6radiusEl.isra.0");
}  // namespace movra_rv

#endif
