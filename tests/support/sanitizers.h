#ifndef MOVRA_TEST_SANITIZERS_H
#define MOVRA_TEST_SANITIZERS_H

namespace movra_test {

// The project's sanitizer build turns on ASan and UBSan together, so one
// test of ASan tells both.
constexpr bool UnderSanitizers()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace movra_test

#endif
