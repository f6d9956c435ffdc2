// SPDX-License-Identifier: MIT
// Whether the 16-byte vector instructions every x86-64 processor has are
// available to this build; the decoder's copies and the match finder's
// comparisons use them, with plain code elsewhere.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUIB_HAVE_SSE2 1
#endif
