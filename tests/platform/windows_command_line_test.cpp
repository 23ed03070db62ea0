/*
 * Checks the text of Windows command lines as plain wide strings, so nothing is started.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

// Quotes are added for empty text, blanks or embedded quotes. Backslashes double only before a
// quote: two of them and a quote in a\\"b become five and a quote, 2 * 2 + 1, and the one ending
// "C:\my dir\" becomes two because the closing quote follows.
TEST(WindowsCommandLine, QuotesByTheRuntimeRules) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        {L"back\\slash", L"back\\slash"},
        {L"/TASKS=\"!desktopicon\"", L"\"/TASKS=\\\"!desktopicon\\\"\""},
        {L"Привет мир", L"\"Привет мир\""},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(quoteWindowsArgument(argument), expected);
    }
    EXPECT_EQ(buildWindowsCommandLine({L"C:\\Program Files\\java.exe", L"-version", L""}),
              L"\"C:\\Program Files\\java.exe\" -version \"\"");
}

TEST(WindowsCommandLine, InstallerCommandWrapsTheQuotedCommandInOneMorePair) {
    // cmd drops the outermost pair of quotes after /c, which leaves the quoted path and the /TASKS
    // quotes intact.
    EXPECT_EQ(installerCommandLine(L"C:\\Users\\Иван Петров\\AppData\\Roaming\\.varnel_launcher\\"
                                   L"Varnel_Launcher_Setup.exe"),
              L"cmd.exe /c \"\"C:\\Users\\Иван Петров\\AppData\\Roaming\\.varnel_launcher\\"
              L"Varnel_Launcher_Setup.exe\" /silent /TASKS=\"!desktopicon\"\"");
}

TEST(WindowsCommandLine, SpotsTextThatCmdWouldExpand) {
    // Quotes keep & ( ) ^ literal for cmd, but not %NAME%, nor ! under delayed expansion.
    EXPECT_TRUE(cmdWouldExpand(L"C:\\Users\\a%USERNAME%b"));
    EXPECT_TRUE(cmdWouldExpand(L"C:\\Users\\hey!"));
    EXPECT_FALSE(cmdWouldExpand(L"C:\\Users\\a & b (x) ^"));
}

}  // namespace
}  // namespace varnel
