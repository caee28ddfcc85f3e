// The viewer beside the main window: what Ctrl+O and the time page's
// "In der Ansicht öffnen" open, and tervu12 FILE, the viewer alone.
#pragma once

#include <QString>

class TForm1;

namespace tervu::program {

// Sets the window's hooks; the viewers it opens close with it.
void ConnectViewer(TForm1& form);
// The viewer of path alone, in the running application, until it is
// closed; no port is opened and no settings are written. A file that is not a
// recording is refused with its one line (and a message box), exit status 2.
int ViewAlone(const QString& path);

} // namespace tervu::program
