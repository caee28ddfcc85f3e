// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/StandardStreams.h"
#include "program/Tervu12.h"

// Runs the descriptor step first, then hands the arguments to Tervu12, whose result is the exit
// status.
int main(int argc, char** argv)
{
    tervu::program::FillClosedStandardDescriptors();
    return Tervu12(argc, argv);
}
