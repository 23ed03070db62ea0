#pragma once

#include <filesystem>
#include <string>

namespace varnel {

// Starts the hand-over of a self-update, detached, and returns at once: launcher is given the
// file name of moved (both in one folder), and only when that rename succeeded is moved started
// with --update. A rename onto an existing file fails. Windows: cmd.exe /c with
// rename "<launcher>" "<name>" && "<moved>" --update; POSIX: a detached child that renames and
// then runs the moved copy, the paths handed over as arguments. False with error filled in when
// nothing could be started; a failed rename later is not reported, as nobody waits for it.
bool startHandover(const std::filesystem::path& launcher, const std::filesystem::path& moved,
                   std::string& error);

// The command line the Windows hand-over gives cmd.exe:
// cmd.exe /c "rename "<launcher>" "<moved's name>" && "<moved>" --update"
// (the outer pair of quotes is the one cmd strips when the text after /c starts with a quote).
std::wstring handoverCommandLine(const std::wstring& launcher, const std::wstring& moved);

}  // namespace varnel
