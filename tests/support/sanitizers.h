// Which sanitizer the programs under test are built with: some bounds and timings do
// not hold under them (shadow memory, quarantined frees, slower code).
#pragma once

namespace testing_support {

// The build says how the programs under test are built (an e2e test's own
// code is not instrumented); a test compiled without it asks its compiler.
#if defined(TARNWICK_TEST_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = TARNWICK_TEST_ADDRESS_SANITIZER != 0;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(TARNWICK_TEST_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizer = TARNWICK_TEST_THREAD_SANITIZER != 0;
#elif defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace testing_support
