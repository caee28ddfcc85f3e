// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/OpenFailure.h"

namespace tervu::link {

// DescribeOpenFailure puts this text inside its closing round bracket, so it must hold no round
// bracket of its own. The port name goes in as given, twice.
std::string RemapAdvice(const std::string& port)
{
    return "--port " + port + "=<device>, or " + port + "=<device> under [Ports] in the settings file";
}

// Each named problem returns its own sentence. OpenProblem::Other, and a value outside the enum,
// leave the switch for the last return, which shows Detail.
std::string DescribeOpenFailure(const OpenFailure& f)
{
    std::string line = f.Device + ": ";
    switch (f.Problem) {
    case OpenProblem::Missing:
        return line + "no such device (the device of " + f.Port + "; to use another: " + RemapAdvice(f.Port)
            + ")";
    case OpenProblem::NoRights:
        // An empty Group means that no group membership would help, so no adduser command is
        // offered. In the command below, an empty User becomes the literal $USER, which the shell
        // fills in when the line is pasted.
        if (f.Group.empty())
            return line + "access not permitted (only its owner may write to it; ask the administrator for access)";
        // Group membership is read at login: a shell started before the
        // change does not have it.
        return line + "access not permitted (members of the group " + f.Group + " may use it: sudo adduser "
            + (f.User.empty() ? std::string("$USER") : f.User) + " " + f.Group + ", then log out and in again)";
    case OpenProblem::NotSerial:
        return line + "not a serial port (" + f.Detail + "; to give " + f.Port + " a serial device: "
            + RemapAdvice(f.Port) + ")";
    case OpenProblem::Busy:
        // Detail names the holder; when it is empty, the general wording keeps the bracket from
        // opening on nothing.
        return line + "busy ("
            + (f.Detail.empty() ? std::string("another program has it open, another tervu12 included") : f.Detail)
            + "; close it there or choose another port)";
    case OpenProblem::Console:
        // The port menu's own reason, in the same words.
        return line + "the system console (its line carries the system's messages and logins, which DTR and "
            "break would disturb; it is never opened, not even when named by hand; to use another port: "
            + RemapAdvice(f.Port) + ")";
    case OpenProblem::Other:
        break;
    }
    return line + "cannot be opened (" + f.Detail + ")";
}

} // namespace tervu::link
