// SPDX-License-Identifier: GPL-3.0-or-later
// Why a port did not open, in one line that also says what to do about it.
// Pure: the facts are gathered where the port is opened.
#pragma once

#include <string>

namespace tervu::link {

enum class OpenProblem {
    Missing,   // nothing at the device's path, or no hardware behind it
    NoRights,  // the device's access rights shut this user out
    NotSerial, // a plain file, a directory, or a device that is no terminal
    Busy,      // another program, or another run of this one, holds it
    Console,   // the system console runs on it
    Other,     // anything else: the system's own words say what
};

struct OpenFailure {
    OpenProblem Problem = OpenProblem::Other;
    std::string Port;   // the port name the device stands for ("COM2")
    std::string Device; // "/dev/ttyS1"
    // NoRights: the group that may write to the device and the user to add
    // to it; no group when only the device's owner may.
    std::string Group;
    std::string User;
    // NotSerial: what it is instead ("a plain file"); Busy: who holds it,
    // where that is known ("process 1234 of user alice holds the lock
    // /run/lock/..."); Other: the system's wording of the error.
    std::string Detail;
};

// "/dev/ttyS1: no such device (the device of COM2; ...)". The reason comes
// right after the device, as scripts read it; the advice is the last
// bracket, which holds no brackets of its own.
std::string DescribeOpenFailure(const OpenFailure& failure);

// How to let a port name stand for another device, for the messages that
// point there: "--port COM2=DEVICE or COM2=DEVICE under [Ports] in the
// settings file".
std::string RemapAdvice(const std::string& port);

} // namespace tervu::link
