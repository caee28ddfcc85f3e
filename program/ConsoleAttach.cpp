// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/ConsoleAttach.h"

#ifdef _WIN32
#  include <windows.h>

#  include <cstdio>
#  include <string>
#  include <vector>
#endif

namespace tervu::program {

void UseParentConsole()
{
#ifdef _WIN32
    if (::GetConsoleWindow() != nullptr)
        return;
    const auto leads = [](DWORD which) {
        const HANDLE h = ::GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
    };
    const bool out = leads(STD_OUTPUT_HANDLE);
    const bool err = leads(STD_ERROR_HANDLE);
    if ((out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The C streams were set up before there was a console to lead to.
    if (!out && std::freopen("CONOUT$", "w", stdout) != nullptr)
        ::SetStdHandle(STD_OUTPUT_HANDLE, ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                                        nullptr, OPEN_EXISTING, 0, nullptr));
    if (!err && std::freopen("CONOUT$", "w", stderr) != nullptr)
        ::SetStdHandle(STD_ERROR_HANDLE, ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                                       nullptr, OPEN_EXISTING, 0, nullptr));
#endif
}

std::wstring_view ArgumentsAfterProgram(std::wstring_view commandLine)
{
    std::size_t end = 0;
    if (!commandLine.empty() && commandLine.front() == L'"') {
        end = commandLine.find(L'"', 1);
        end = end == std::wstring_view::npos ? commandLine.size() : end + 1;
    } else {
        end = commandLine.find_first_of(L" \t");
        if (end == std::wstring_view::npos)
            end = commandLine.size();
    }
    return commandLine.substr(end);
}

#ifdef _WIN32
namespace {

// Built for the console subsystem: the twin, tervu12.com.
bool IsConsoleProgram()
{
    const auto* base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

} // namespace
#endif

bool HandWindowToProgram()
{
#ifdef _WIN32
    if (!IsConsoleProgram())
        return false;
    std::vector<wchar_t> path(32768);
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring program(path.data(), n);
    if (n > 4 && _wcsicmp(program.c_str() + n - 4, L".com") == 0) {
        program.replace(n - 4, 4, L".exe");
        std::wstring commandLine = L"\"" + program + L"\"" + std::wstring(ArgumentsAfterProgram(::GetCommandLineW()));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &started)) {
            ::CloseHandle(started.hThread);
            ::CloseHandle(started.hProcess);
            return true;
        }
    }
    // The console no longer reaches the window; the shell waits for it still.
    ::FreeConsole();
#endif
    return false;
}

void MarkRunning()
{
#ifdef _WIN32
    // Never closed: the system lets go of it when the process ends. Another
    // user's may be there already, which is all the installer needs to see.
    ::CreateMutexW(nullptr, FALSE, RunningMutexName);
#endif
}

} // namespace tervu::program
