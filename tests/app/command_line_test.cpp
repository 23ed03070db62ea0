/*
 * Feeds argument lists straight to parseCommandLine and checks the CommandLineResult it returns,
 * without starting a process. Each test walks a table, and one case leads to one of three actions:
 * Run with option flags and exit code 0, Help with exit code 0, or Error with exit code 2. The
 * action is asserted first, because the checks after it make sense for that action alone.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using Action = CommandLineResult::Action;

// Help output has to begin with this line, and an error text is exactly this line plus one message
// line, so the closing newline matters to both.
const std::string USAGE_LINE = "usage: Varnel_Launcher [-h] [--update] [--admin] [--console]\n";

TEST(CommandLine, AcceptsTheThreeFlagsInAnyOrderAndAbbreviated) {
    struct Case {
        std::vector<std::string> args;
        bool update, admin, console;
    };
    // A long option may be shortened to a prefix that fits one option, so "--u" means --update.
    // Repeating a flag changes nothing, and a bare "--" is accepted when nothing follows it.
    const Case cases[] = {
        {{}, false, false, false},
        {{"--update"}, true, false, false},
        {{"--admin"}, false, true, false},
        {{"--console"}, false, false, true},
        {{"--console", "--admin"}, false, true, true},
        {{"--admin", "--admin"}, false, true, false},
        {{"--up"}, true, false, false},
        {{"--u", "--a", "--c"}, true, true, true},
        {{"--cons", "--adm", "--update"}, true, true, true},
        {{"--"}, false, false, false},
    };
    for (const Case& c : cases) {
        const CommandLineResult r = parseCommandLine(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_EQ(r.action, Action::Run) << r.text;
        EXPECT_EQ(r.options.update, c.update);
        EXPECT_EQ(r.options.admin, c.admin);
        EXPECT_EQ(r.options.console, c.console);
        EXPECT_EQ(r.exitCode, 0);
    }
}

TEST(CommandLine, HelpListsTheOptionsAndWinsOverUnrecognisedArguments) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"},
                                               {"--help"},
                                               {"--he"},
                                               {"--h"},
                                               {"--admin", "-h", "--bogus"},
                                               {"--bogus", "-h"}}) {
        const CommandLineResult r = parseCommandLine(args);
        SCOPED_TRACE(testing::PrintToString(args));
        ASSERT_EQ(r.action, Action::Help);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.text.starts_with(USAGE_LINE)) << r.text;
        for (const char* option : {"-h, --help", "--update", "--admin", "--console"}) {
            EXPECT_NE(r.text.find(option), std::string::npos) << option;
        }
    }
}

TEST(CommandLine, RejectsEverythingElseWithUsageAndStatusTwo) {
    // Unrecognised arguments are gathered in order and joined with spaces, leaving out the valid
    // ones: "--updat3 x --admin" reports "--updat3 x". After "--" even "--admin" counts as
    // unrecognised. With "--upd=yes" the message gives the full option name.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unrecognized arguments: --bogus"},
        {{"--updat3", "x", "--admin"}, "unrecognized arguments: --updat3 x"},
        {{"file.txt"}, "unrecognized arguments: file.txt"},
        {{"-"}, "unrecognized arguments: -"},
        {{"-x"}, "unrecognized arguments: -x"},
        {{"--", "--admin"}, "unrecognized arguments: --admin"},
        {{"--admin=1"}, "argument --admin: ignored explicit argument '1'"},
        {{"--upd=yes"}, "argument --update: ignored explicit argument 'yes'"},
    };
    for (const auto& [args, message] : cases) {
        const CommandLineResult r = parseCommandLine(args);
        SCOPED_TRACE(testing::PrintToString(args));
        ASSERT_EQ(r.action, Action::Error);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.text, USAGE_LINE + "Varnel_Launcher: error: " + message + "\n");
    }
}

}  // namespace
}  // namespace varnel
