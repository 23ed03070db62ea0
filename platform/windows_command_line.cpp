/*
 * Builds command lines as text, without calling Windows. Arguments are quoted one at a time and
 * joined, while the installer line is put together by hand because cmd.exe reads quotes by rules
 * of its own.
 */
#include "platform/windows_command_line.h"

namespace varnel {

std::wstring quoteWindowsArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    // Backslashes are held back until the next character shows whether they need doubling: a\"b
    // becomes "a\\\"b", while the one in a\b c stays single.
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // 2n+1 backslashes before a quote give n backslashes and a literal quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes precede the closing quote, so they are doubled.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring buildWindowsCommandLine(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (const auto& argument : arguments) {
        // An empty argument is written as "", so the line is empty only before the first element.
        if (!line.empty()) {
            line.push_back(L' ');
        }
        line += quoteWindowsArgument(argument);
    }
    return line;
}

}  // namespace varnel

namespace varnel {

std::wstring installerCommandLine(const std::wstring& installerPath) {
    return L"cmd.exe /c \"\"" + installerPath + L"\" /silent /TASKS=\"!desktopicon\"\"";
}

bool cmdWouldExpand(const std::wstring& text) {
    return text.find_first_of(L"%!") != std::wstring::npos;
}

}  // namespace varnel
