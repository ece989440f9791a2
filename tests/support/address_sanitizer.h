#pragma once
// Whether this build runs under AddressSanitizer (GCC and clang say so
// differently), whose allocator and interceptors change what some tests can
// observe.
#if defined(__SANITIZE_ADDRESS__)
#define CV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CV_ADDRESS_SANITIZER 1
#endif
#endif

namespace cv::test {
#if defined(CV_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
}  // namespace cv::test
