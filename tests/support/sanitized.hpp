#pragma once
// Whether this test program is built with AddressSanitizer or ThreadSanitizer: their
// shadow memory changes what memory limits mean, and they slow a child's every step.
// (GCC says so with its own macros, clang through __has_feature.)

namespace vpm::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vpm::test
