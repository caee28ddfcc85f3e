// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program entry: the command line, then the main window.
int Tervu12(int argc, char** argv);
