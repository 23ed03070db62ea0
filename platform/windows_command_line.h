#pragma once

#include <string>
#include <vector>

namespace varnel {

// Quotes one argument so that the Microsoft C runtime (and CommandLineToArgvW) reads it back
// unchanged: quoted when empty or holding a space, tab or quote; backslashes doubled only where
// they precede a quote.
std::wstring quoteWindowsArgument(const std::wstring& argument);

// The whole command line for CreateProcessW: every element quoted as above, joined by spaces.
std::wstring buildWindowsCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace varnel

namespace varnel {

// The command line that has cmd.exe start the installer silently, without its desktop-icon
// task: cmd.exe /c ""<installer>" /silent /TASKS="!desktopicon"". The outer pair of quotes is
// the one cmd strips when the text after /c starts with a quote and holds more of them.
std::wstring installerCommandLine(const std::wstring& installerPath);

// True when cmd.exe would rewrite text inside quotes: % (variable expansion, no escape exists
// in /c mode) and ! (delayed expansion, which the registry can switch on).
bool cmdWouldExpand(const std::wstring& text);

}  // namespace varnel
