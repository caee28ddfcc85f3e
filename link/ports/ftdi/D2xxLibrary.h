// SPDX-License-Identifier: GPL-3.0-or-later
// FTDI's ftd2xx.dll, loaded at run time from the system folder only, where
// FTDI's driver package puts it: never from the program's folder, the
// current directory or PATH, so that a DLL planted beside the program is
// not loaded. Its functions are taken by name.
#pragma once

#include "link/ports/ftdi/D2xxApi.h"

#include <memory>
#include <string>

namespace tervu::link::ftdi {

struct D2xxFunctions {
    d2xx::FT_CreateDeviceInfoList_t CreateDeviceInfoList = nullptr;
    d2xx::FT_GetDeviceInfoDetail_t GetDeviceInfoDetail = nullptr;
    d2xx::FT_Open_t Open = nullptr;
    d2xx::FT_Close_t Close = nullptr;
    d2xx::FT_GetComPortNumber_t GetComPortNumber = nullptr;
    d2xx::FT_SetBitMode_t SetBitMode = nullptr;
    d2xx::FT_SetBaudRate_t SetBaudRate = nullptr;
    d2xx::FT_SetDataCharacteristics_t SetDataCharacteristics = nullptr;
    d2xx::FT_SetLatencyTimer_t SetLatencyTimer = nullptr;
    d2xx::FT_SetTimeouts_t SetTimeouts = nullptr;
    d2xx::FT_Purge_t Purge = nullptr;
    d2xx::FT_Handle_t ClrDtr = nullptr;
    d2xx::FT_Handle_t ClrRts = nullptr;
    d2xx::FT_Handle_t SetBreakOff = nullptr;
    d2xx::FT_Write_t Write = nullptr;
    d2xx::FT_Read_t Read = nullptr;
    d2xx::FT_GetQueueStatus_t GetQueueStatus = nullptr;
};

class D2xxLibrary {
public:
    // The DLL with every function the mode needs; nullptr and why (one
    // line ending in what to do, plainKind the choice that works without
    // it: "--adapter COM2=ftdi") when it or a function is missing.
    static std::shared_ptr<const D2xxLibrary> Load(const std::string& plainKind, std::string& why);
    ~D2xxLibrary();

    D2xxLibrary(const D2xxLibrary&) = delete;
    D2xxLibrary& operator=(const D2xxLibrary&) = delete;

    const D2xxFunctions& Fn() const { return fn_; }

private:
    explicit D2xxLibrary(HMODULE module) : module_(module) {}

    HMODULE module_;
    D2xxFunctions fn_;
};

// "FT_DEVICE_NOT_OPENED" for 3.
std::string D2xxStatusName(d2xx::FT_STATUS status);

} // namespace tervu::link::ftdi
