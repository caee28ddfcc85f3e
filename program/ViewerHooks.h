// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer beside the main window: what Ctrl+O and the time page's
// "In der Ansicht öffnen" open, and tervu12 FILE, the viewer alone.
#pragma once

#include "recordfile/RecordFile.h"

#include <QString>

#include <functional>
#include <memory>

class TForm1;

namespace tervu::viewer {
class ViewerWindow;
}

namespace tervu::program {

// Sets the window's hooks; the viewers it opens close with it.
void ConnectViewer(TForm1& form);
// The viewer of path alone, in the running application, until it is
// closed; no port is opened and no settings are written. A file that is not a
// recording is refused with its one line (and a message box), exit status 2.
int ViewAlone(const QString& path);

// How often, and how far apart, the viewer alone tries a file whose writer
// has only begun (refusal.MayGrow): a --record started a moment before
// writes its header within moments.
inline constexpr int OpenTries = 20;
inline constexpr unsigned long OpenRetryMs = 250;
// ViewAlone's window before it is shown, in the main window's light colours;
// nullptr and the refusal when the file is not (yet) a recording. wait
// passes the time between two tries (tests count them instead).
std::unique_ptr<viewer::ViewerWindow> OpenAlone(const QString& path, recordfile::Refusal& refusal,
                                                const std::function<void()>& wait);

} // namespace tervu::program
