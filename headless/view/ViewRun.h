// SPDX-License-Identifier: GPL-3.0-or-later
// tervu12 --view FILE: renders, cuts or summarises a recording and exits.
// No widgets: a PNG or PDF is drawn with Qt Gui on the offscreen platform.
#pragma once

#include "headless/view/ViewOptions.h"

#include <QString>

namespace tervu::headless {

struct ViewOutput {
    QString Output;         // --output: the range's rows byte for byte
    bool Overwrite = false; // an existing output file may be replaced
    bool UserLocale = false; // --stats with the user's decimal separator
};

// Makes the application object a picture needs (Qt Gui) from argc and argv. Exit status: 0 done, 1 the
// output could not be written, 2 bad options or not a recording.
int RunView(const ViewRequest& request, const ViewOutput& output, int& argc, char** argv);

} // namespace tervu::headless
