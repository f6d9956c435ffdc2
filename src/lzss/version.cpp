// SPDX-License-Identifier: MIT
// The version of the library as built, for programs to ask at run time.
#include "quib/lzss.h"

const char* quib_version_string() { return QUIB_VERSION_STRING; }

unsigned quib_version_number() { return QUIB_VERSION_NUMBER; }
