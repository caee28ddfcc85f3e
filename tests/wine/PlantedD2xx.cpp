// SPDX-License-Identifier: GPL-3.0-or-later
// A DLL named ftd2xx.dll that is put beside the program, where a planted
// one would be: loading it at all leaves a mark (TERVU_PLANTED_MARK names
// the file), so the Wine stage can tell that the program never did.
#include <windows.h>

#include <cstdio>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        char path[4096];
        const DWORD n = GetEnvironmentVariableA("TERVU_PLANTED_MARK", path, sizeof path);
        if (n > 0 && n < sizeof path) {
            if (std::FILE* f = std::fopen(path, "a")) {
                std::fputs("the planted ftd2xx.dll was loaded\n", f);
                std::fclose(f);
            }
        }
    }
    return TRUE;
}

extern "C" __declspec(dllexport) ULONG WINAPI FT_CreateDeviceInfoList(DWORD* count)
{
    *count = 0;
    return 0;
}
