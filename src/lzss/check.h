// SPDX-License-Identifier: MIT
// QUIB_ASSERT(condition): an invariant of the library (a loop's bounds, a
// margin, a position in a window, a count of tokens), checked where
// QUIB_CHECKS is defined (the test, asan, tsan and fuzz builds: a broken
// invariant stops there, loudly, with where it broke) and compiled out of
// the builds that ship, where the library never prints or aborts.
#pragma once

#if defined(QUIB_CHECKS)
#include <cstdio>
#include <cstdlib>
#define QUIB_ASSERT(condition)                                                                             \
    ((condition) ? static_cast<void>(0)                                                                    \
                 : (std::fprintf(stderr, "%s:%d: libquib invariant broken: %s\n", __FILE__, __LINE__, #condition), \
                    std::abort()))
#else
#define QUIB_ASSERT(condition) static_cast<void>(0)
#endif
