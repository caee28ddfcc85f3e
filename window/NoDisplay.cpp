// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/NoDisplay.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tervu::window {

namespace {

struct HeldMessage {
    QtMsgType Type;
    std::string Category, File, Function;
    int Line;
    QString Text;
};

QtMessageHandler previous = nullptr;
std::vector<HeldMessage> held;

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fputs("tervu12: no display to open the window on; --read and --record measure without one\n", stderr);
        std::fflush(stdout);
        std::fflush(stderr);
        // Nothing is open or written yet, and Qt is half made: no clean-up.
        std::_Exit(1);
    }
    const auto str = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    held.push_back({type, str(context.category), str(context.file), str(context.function), context.line, text});
}

} // namespace

NoDisplayExit::NoDisplayExit()
{
    held.clear();
    previous = qInstallMessageHandler(Handler);
}

NoDisplayExit::~NoDisplayExit()
{
    End();
}

void NoDisplayExit::End()
{
    if (ended_)
        return;
    ended_ = true;
    qInstallMessageHandler(previous);
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(m.File.empty() ? nullptr : m.File.c_str(), m.Line,
                                         m.Function.empty() ? nullptr : m.Function.c_str(),
                                         m.Category.empty() ? nullptr : m.Category.c_str());
        previous(m.Type, context, m.Text);
    }
    held.clear();
}

} // namespace tervu::window
