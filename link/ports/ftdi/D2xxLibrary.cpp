// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/D2xxLibrary.h"

#include <array>
#include <cwchar>
#include <string_view>
#include <type_traits>

namespace tervu::link::ftdi {

namespace {

constexpr const wchar_t* DllName = L"ftd2xx.dll";

// The folder the DLL came from must be the system folder: a module of the
// same name already in the process would be handed back by name whatever
// the search path says.
bool FromSystemFolder(HMODULE module)
{
    std::array<wchar_t, MAX_PATH> system{};
    std::array<wchar_t, 32768> path{};
    const UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    const DWORD m = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= system.size() || m == 0 || m >= path.size())
        return false;
    const std::wstring_view folder(system.data(), n);
    const std::wstring_view file(path.data(), m);
    const std::size_t slash = file.find_last_of(L"\\/");
    return slash == folder.size() && _wcsnicmp(file.data(), folder.data(), folder.size()) == 0;
}

} // namespace

std::shared_ptr<const D2xxLibrary> D2xxLibrary::Load(const std::string& plainKind, std::string& why)
{
    const std::string orPlain = "; or choose the plain ftdi kind: " + plainKind;
    // The system folder alone: not the program's folder, the current
    // directory or PATH.
    HMODULE module = LoadLibraryExW(DllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        why = error == ERROR_INVALID_PARAMETER
            ? "this Windows cannot load a DLL from the system folder alone (update KB2533623 is missing)" + orPlain
            : "FTDI's D2XX driver (ftd2xx.dll) is not installed in the system folder: install FTDI's driver for "
              "the adapter (Windows Update or FTDI's CDM package)"
                + orPlain;
        return nullptr;
    }
    std::shared_ptr<D2xxLibrary> library(new D2xxLibrary(module));
    if (!FromSystemFolder(module)) {
        why = "the ftd2xx.dll in this program is not the system folder's; start the program anew" + orPlain;
        return nullptr;
    }
    D2xxFunctions& fn = library->fn_;
    const auto take = [&](auto& slot, const char* name) {
        if (FARPROC p = GetProcAddress(module, name))
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(reinterpret_cast<void*>(p));
        else if (why.empty())
            why = std::string("the system folder's ftd2xx.dll has no ") + name
                + ": install FTDI's current driver for the adapter" + orPlain;
    };
    why.clear();
    take(fn.CreateDeviceInfoList, "FT_CreateDeviceInfoList");
    take(fn.GetDeviceInfoDetail, "FT_GetDeviceInfoDetail");
    take(fn.Open, "FT_Open");
    take(fn.Close, "FT_Close");
    take(fn.GetComPortNumber, "FT_GetComPortNumber");
    take(fn.SetBitMode, "FT_SetBitMode");
    take(fn.SetBaudRate, "FT_SetBaudRate");
    take(fn.SetDataCharacteristics, "FT_SetDataCharacteristics");
    take(fn.SetLatencyTimer, "FT_SetLatencyTimer");
    take(fn.SetTimeouts, "FT_SetTimeouts");
    take(fn.Purge, "FT_Purge");
    take(fn.ClrDtr, "FT_ClrDtr");
    take(fn.ClrRts, "FT_ClrRts");
    take(fn.SetBreakOff, "FT_SetBreakOff");
    take(fn.Write, "FT_Write");
    take(fn.Read, "FT_Read");
    take(fn.GetQueueStatus, "FT_GetQueueStatus");
    if (!why.empty())
        return nullptr;
    return library;
}

D2xxLibrary::~D2xxLibrary()
{
    FreeLibrary(module_);
}

std::string D2xxStatusName(d2xx::FT_STATUS status)
{
    // The guide's return codes, in their order.
    static constexpr std::string_view Names[] = {
        "FT_OK", "FT_INVALID_HANDLE", "FT_DEVICE_NOT_FOUND", "FT_DEVICE_NOT_OPENED", "FT_IO_ERROR",
        "FT_INSUFFICIENT_RESOURCES", "FT_INVALID_PARAMETER", "FT_INVALID_BAUD_RATE",
        "FT_DEVICE_NOT_OPENED_FOR_ERASE", "FT_DEVICE_NOT_OPENED_FOR_WRITE", "FT_FAILED_TO_WRITE_DEVICE",
        "FT_EEPROM_READ_FAILED", "FT_EEPROM_WRITE_FAILED", "FT_EEPROM_ERASE_FAILED", "FT_EEPROM_NOT_PRESENT",
        "FT_EEPROM_NOT_PROGRAMMED", "FT_INVALID_ARGS", "FT_NOT_SUPPORTED", "FT_OTHER_ERROR"};
    if (status < std::size(Names))
        return std::string(Names[status]);
    return "FT_STATUS " + std::to_string(status);
}

} // namespace tervu::link::ftdi
