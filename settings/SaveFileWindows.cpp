// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the settings file on Windows: a new file beside it, flushed, then
// swapped in with ReplaceFileW, which gives it the old file's attributes,
// security descriptor and creation time; where that cannot be done (the
// folder takes no new file), the file is rewritten in place as
// WritePrivateProfileString does.
#include "settings/SaveFile.h"

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <windows.h>

namespace tervu::settings::save {

namespace {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

class File {
public:
    explicit File(HANDLE h) : h_(h) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File()
    {
        if (Ok())
            ::CloseHandle(h_);
    }
    bool Ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return h_; }
    bool Close()
    {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

bool WriteAll(HANDLE h, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool InPlace(const std::wstring& target, std::string_view bytes)
{
    File file(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Ok() || !WriteAll(file.Get(), bytes) || !::SetEndOfFile(file.Get()) || !::FlushFileBuffers(file.Get()))
        return false;
    return file.Close();
}

enum class Replaced { Done, NotPossible, Failed };

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A scanner that opens a freshly closed file holds it for a moment: the
// move is tried again for about a second while the file is in use.
constexpr int MoveAttempts = 20;
constexpr unsigned MoveRetryMs = 50;

bool MoveRetrying(const FileCalls& calls, const std::wstring& from, const std::wstring& to)
{
    for (int attempt = 1;; ++attempt) {
        if (calls.Move(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        if (::GetLastError() != ERROR_SHARING_VIOLATION || attempt == MoveAttempts)
            return false;
        calls.Wait(MoveRetryMs);
    }
}

Replaced Replace(const fs::path& target, std::string_view bytes, bool exists, const FileCalls& calls)
{
    const fs::path folder = target.parent_path();
    std::random_device seed;
    std::mt19937 random(seed());
    std::wstring temporary;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = (folder / (L"." + target.filename().wstring() + L"." + std::to_wstring(random() % 1000000) +
                               L".tmp")).wstring();
        h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            return Replaced::NotPossible;
    }
    if (h == INVALID_HANDLE_VALUE)
        return Replaced::NotPossible;
    File file(h);
    struct Remover {
        const std::wstring& Path;
        bool Keep = false;
        ~Remover()
        {
            if (!Keep)
                ::DeleteFileW(Path.c_str());
        }
    } remover{temporary};

    if (!WriteAll(file.Get(), bytes) || !::FlushFileBuffers(file.Get()) || !file.Close())
        return Replaced::Failed;
    const std::wstring to = target.wstring();
    if (!exists) {
        if (!::MoveFileExW(temporary.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
            return Replaced::Failed;
        remover.Keep = true;
        return Replaced::Done;
    }
    // Named, so that a replace that fails half-way leaves the old text under
    // a name of ours rather than one the system makes up or none at all.
    const std::wstring backup = temporary.substr(0, temporary.size() - 4) + L".bak";
    if (calls.Replace(to.c_str(), temporary.c_str(), backup.c_str())) {
        remover.Keep = true;
        ::DeleteFileW(backup.c_str());
        return Replaced::Done;
    }
    // Either code: the new text is still under its temporary name, the old
    // one at the target, at the backup, or (no backup honoured) gone. Any
    // other: nothing was meant to move, but what is there counts.
    const DWORD code = ::GetLastError();
    if ((code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        && MoveRetrying(calls, temporary, to)) {
        remover.Keep = true;
        ::DeleteFileW(backup.c_str());
        return Replaced::Done;
    }
    if (Exists(to)) {
        ::DeleteFileW(backup.c_str());
        return Replaced::NotPossible;
    }
    // The old file is back where it was, or the new text is the only copy
    // and stays.
    if (Exists(backup) && MoveRetrying(calls, backup, to))
        return Replaced::Failed;
    remover.Keep = true;
    return Replaced::Failed;
}

} // namespace

FileCalls SystemFileCalls()
{
    FileCalls calls;
    calls.Replace = [](const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
        return ::ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    };
    calls.Move = [](const wchar_t* from, const wchar_t* to, unsigned long flags) {
        return ::MoveFileExW(from, to, flags) != 0;
    };
    calls.Wait = [](unsigned ms) { ::Sleep(ms); };
    return calls;
}

bool Write(const std::string& path, std::string_view bytes)
{
    return Write(path, bytes, SystemFileCalls());
}

bool Write(const std::string& path, std::string_view bytes, const FileCalls& calls)
{
    const std::wstring wide = Wide(path);
    if (wide.empty())
        return false;
    const fs::path target(wide);
    std::error_code error;
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), error);

    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    // Not a file, or read-only: the private-profile functions would not write it either.
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return false;
    const Replaced replaced = Replace(target, bytes, exists, calls);
    if (replaced != Replaced::NotPossible || !exists)
        return replaced == Replaced::Done;
    return InPlace(wide, bytes);
}

} // namespace tervu::settings::save
