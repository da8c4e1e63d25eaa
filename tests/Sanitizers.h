#pragma once

// Which sanitizer this program is built with: GCC says so with __SANITIZE_*__, clang through
// __has_feature.

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define TAVIK_ADDRESS_SANITIZER 1
 #endif
 #if __has_feature(thread_sanitizer)
  #define TAVIK_THREAD_SANITIZER 1
 #endif
#endif

#if defined(__SANITIZE_ADDRESS__) && ! defined(TAVIK_ADDRESS_SANITIZER)
 #define TAVIK_ADDRESS_SANITIZER 1
#endif

#if defined(__SANITIZE_THREAD__) && ! defined(TAVIK_THREAD_SANITIZER)
 #define TAVIK_THREAD_SANITIZER 1
#endif

#ifndef TAVIK_ADDRESS_SANITIZER
 #define TAVIK_ADDRESS_SANITIZER 0
#endif

#ifndef TAVIK_THREAD_SANITIZER
 #define TAVIK_THREAD_SANITIZER 0
#endif
