// SPDX-License-Identifier: MIT
// The quib-pack program: its arguments as the system holds them, then its run.
#include "programs.h"
#include "system_io.h"

int main(int argc, char** argv) {
    take_arguments(&argc, &argv);
    return quib_pack_main(argc, argv);
}
