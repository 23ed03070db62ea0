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
