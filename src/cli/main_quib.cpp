// SPDX-License-Identifier: MIT
// The quib program: its arguments as the system holds them, then its run.
#include "programs.h"
#include "system_io.h"

int main(int argc, char** argv) {
    take_arguments(&argc, &argv);
    return quib_main(argc, argv);
}
