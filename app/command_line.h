#pragma once

#include <string>
#include <vector>

namespace varnel {

struct CommandLineOptions {
    bool update = false;
    bool admin = false;
    bool console = false;
};

struct CommandLineResult {
    enum class Action {
        Run,    // go on with options
        Help,   // print text on stdout, exit with exitCode (0)
        Error,  // print text on stderr, exit with exitCode (2)
    };
    Action action = Action::Run;
    CommandLineOptions options;
    std::string text;
    int exitCode = 0;
};

// Parses the arguments after the program name. Long options may be shortened to any leading
// part that names only one of them; -h/--help asks for the usage text.
CommandLineResult parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace varnel
