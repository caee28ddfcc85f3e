// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows writer when a replace fails half-way, as ReplaceFileW is
// documented to fail (a scanner holding the new file while it is renamed):
// the file calls are faked, the files are real. Wine never takes these
// branches itself. Runs under Wine in the window stage.
#include "settings/SaveFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tervu::settings::save::FileCalls;

const std::string OldText = "; by hand\r\n[Tervu812]\r\nCOM=3\r\n[Ports]\r\nCOM3=COM7\r\n";
const std::string NewText = "; by hand\r\n[Tervu812]\r\nCOM=1\r\n[Ports]\r\nCOM3=COM7\r\n";

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of the folder by name, with its text.
std::map<std::string, std::string> Folder(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = Slurp(entry.path());
    return files;
}

// What the replace does before it fails, as Microsoft documents each code.
enum class Replace {
    Works,
    KeepsBoth,      // ERROR_UNABLE_TO_MOVE_REPLACEMENT with a backup named: both keep their names
    DropsTarget,    // ERROR_UNABLE_TO_MOVE_REPLACEMENT as without a backup: the old file is gone
    MovesToBackup,  // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file under the backup's name
    CannotRemove,   // ERROR_UNABLE_TO_REMOVE_REPLACED: nothing moved
    OtherAfterMove, // another code, the old file under the backup's name all the same
};

// How the moves that finish the replace go.
enum class Moves {
    Work,
    BusyTwice,         // a sharing violation twice, then the scanner lets go
    TemporaryBusy,     // the new file stays held; other moves work
    AllDenied,         // access denied for every move
};

struct Fake {
    Replace How = Replace::Works;
    Moves MoveHow = Moves::Work;
    int MovesTried = 0;
    unsigned WaitedMs = 0;

    FileCalls Calls()
    {
        FileCalls calls;
        calls.Replace = [this](const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
            DWORD code = 0;
            switch (How) {
            case Replace::Works:
                return ::ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr) != 0;
            case Replace::KeepsBoth: code = ERROR_UNABLE_TO_MOVE_REPLACEMENT; break;
            case Replace::DropsTarget:
                ::DeleteFileW(replaced);
                code = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
                break;
            case Replace::MovesToBackup:
                ::MoveFileExW(replaced, backup, 0);
                code = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
                break;
            case Replace::CannotRemove: code = ERROR_UNABLE_TO_REMOVE_REPLACED; break;
            case Replace::OtherAfterMove:
                ::MoveFileExW(replaced, backup, 0);
                code = ERROR_ACCESS_DENIED;
                break;
            }
            ::SetLastError(code);
            return false;
        };
        calls.Move = [this](const wchar_t* from, const wchar_t* to, unsigned long flags) {
            ++MovesTried;
            const bool temporary = std::wstring(from).ends_with(L".tmp");
            DWORD refused = 0;
            if (MoveHow == Moves::AllDenied)
                refused = ERROR_ACCESS_DENIED;
            else if ((MoveHow == Moves::BusyTwice && MovesTried <= 2) || (MoveHow == Moves::TemporaryBusy && temporary))
                refused = ERROR_SHARING_VIOLATION;
            if (refused != 0) {
                ::SetLastError(refused);
                return false;
            }
            return ::MoveFileExW(from, to, flags) != 0;
        };
        calls.Wait = [this](unsigned ms) { WaitedMs += ms; };
        return calls;
    }
};

struct Case {
    const char* What;
    Replace How;
    Moves MoveHow;
    bool Written;
    std::string Target;       // the file's text afterwards, "" for none
    std::size_t OtherFiles;   // besides it
};

TEST(SaveFileWindows, AReplaceThatFailsHalfWayNeverLosesTheFile)
{
    const Case cases[] = {
        {"the replace works", Replace::Works, Moves::Work, true, NewText, 0},
        {"not renamed, both kept: the move finishes it", Replace::KeepsBoth, Moves::Work, true, NewText, 0},
        {"not renamed, the old one gone: the move finishes it", Replace::DropsTarget, Moves::Work, true, NewText, 0},
        {"not moved, the old one at the backup: the move finishes it", Replace::MovesToBackup, Moves::Work, true,
         NewText, 0},
        {"the new file held twice: the move waits for it", Replace::MovesToBackup, Moves::BusyTwice, true, NewText, 0},
        {"the new file held for good, both kept: written in place", Replace::KeepsBoth, Moves::TemporaryBusy, true,
         NewText, 0},
        {"the new file held for good, the old one at the backup: put back", Replace::MovesToBackup,
         Moves::TemporaryBusy, false, OldText, 0},
        {"nothing moves, the old one at the backup: both copies stay", Replace::MovesToBackup, Moves::AllDenied,
         false, "", 2},
        {"nothing moves, the old one gone: the new text stays", Replace::DropsTarget, Moves::AllDenied, false, "", 1},
        {"the old one cannot be removed: written in place", Replace::CannotRemove, Moves::Work, true, NewText, 0},
        {"another code, the old one at the backup: put back", Replace::OtherAfterMove, Moves::Work, false, OldText,
         0},
    };
    const fs::path root = fs::temp_directory_path() / ("tervu-save-" + std::to_string(::GetCurrentProcessId()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(root);
        fs::create_directories(root);
        const fs::path target = root / "TERVU812.INI";
        std::ofstream(target, std::ios::binary) << OldText;
        Fake fake;
        fake.How = c.How;
        fake.MoveHow = c.MoveHow;

        EXPECT_EQ(tervu::settings::save::Write(target.string(), NewText, fake.Calls()), c.Written);
        std::map<std::string, std::string> files = Folder(root);
        const auto it = files.find("TERVU812.INI");
        EXPECT_EQ(it != files.end() ? it->second : "", c.Target);
        if (it != files.end())
            files.erase(it);
        EXPECT_EQ(files.size(), c.OtherFiles);
        // Never is every copy of the new text gone while the old one is.
        if (c.Target.empty()) {
            bool kept = false;
            for (const auto& [name, text] : files)
                kept = kept || (text == NewText && name.ends_with(".tmp"));
            EXPECT_TRUE(kept) << "the new text under its temporary name";
        }
        // The retry is short: about a second, in the fake's own time.
        EXPECT_LE(fake.WaitedMs, 1000u);
    }
    fs::remove_all(root);
}

TEST(SaveFileWindows, ASharingViolationIsWaitedForOnlyABoundedTime)
{
    const fs::path root = fs::temp_directory_path() / ("tervu-save-busy-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path target = root / "TERVU812.INI";
    std::ofstream(target, std::ios::binary) << OldText;
    Fake fake;
    fake.How = Replace::DropsTarget;
    fake.MoveHow = Moves::TemporaryBusy;
    EXPECT_FALSE(tervu::settings::save::Write(target.string(), NewText, fake.Calls()));
    // Twenty tries of the new file, 50 ms apart; nothing to put back.
    EXPECT_EQ(fake.MovesTried, 20);
    EXPECT_EQ(fake.WaitedMs, 19u * 50u);
    EXPECT_EQ(Folder(root).size(), 1u) << "the new text stays";
    fs::remove_all(root);
}

} // namespace
