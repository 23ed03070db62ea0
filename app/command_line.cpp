/*
 * Reads the arguments left to right and returns what to do next as a CommandLineResult, leaving
 * printing and exiting to the caller. Each argument is matched against the option table; a match
 * sets a flag, asks for help or fails on the spot. Arguments that match nothing are gathered and
 * reported together after the loop, so a later help request still wins over them.
 */
#include "app/command_line.h"

#include <optional>
#include <string_view>

namespace varnel {

namespace {

constexpr std::string_view PROGRAM = "Varnel_Launcher";
constexpr std::string_view USAGE = "usage: Varnel_Launcher [-h] [--update] [--admin] [--console]\n";
constexpr std::string_view HELP_BODY =
    "\n"
    "options:\n"
    "  -h, --help  show this help message and exit\n"
    "  --update    complete a pending self-update and exit\n"
    "  --admin     start even while the server is under maintenance\n"
    "  --console   start the game with a console window\n";

enum class Option { Help, Update, Admin, Console };

struct LongOption {
    std::string_view name;
    Option option;
};

constexpr LongOption LONG_OPTIONS[] = {
    {"--help", Option::Help},
    {"--update", Option::Update},
    {"--admin", Option::Admin},
    {"--console", Option::Console},
};

// Starts from a fresh result, so flags set before the failure are not passed on to the caller.
CommandLineResult error(const std::string& message) {
    CommandLineResult result;
    result.action = CommandLineResult::Action::Error;
    result.text = std::string(USAGE) + std::string(PROGRAM) + ": error: " + message + "\n";
    result.exitCode = 2;
    return result;
}

}  // namespace

CommandLineResult parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLineResult result;
    std::vector<std::string> unrecognized;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // An empty argument and a lone "-" are too short to be options, so they count as
        // positional.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            unrecognized.push_back(argument);
            continue;
        }
        if (argument == "--") {
            // Everything after it is positional, and nothing positional is accepted.
            optionsEnded = true;
            continue;
        }
        std::optional<Option> option;
        std::string explicitValue;
        bool hasValue = false;
        if (argument == "-h") {
            option = Option::Help;
        } else if (argument.starts_with("--")) {
            std::string name = argument;
            const size_t equals = argument.find('=');
            // Only the first '=' splits, so --up=a=b gives the name --up and the value a=b.
            if (equals != std::string::npos) {
                name = argument.substr(0, equals);
                explicitValue = argument.substr(equals + 1);
                hasValue = true;
            }
            std::vector<const LongOption*> matches;
            for (const auto& candidate : LONG_OPTIONS) {
                // An exact name drops the prefix matches found so far and ends the search, so an
                // option whose name begins another's would still be reachable.
                if (candidate.name == name) {
                    matches = {&candidate};
                    break;
                }
                // With the present table --a finds only --admin, while --=x leaves the bare name
                // "--", which begins all four names and is reported as ambiguous.
                if (candidate.name.starts_with(name)) {
                    matches.push_back(&candidate);
                }
            }
            if (matches.size() > 1) {
                std::string names;
                for (const auto* m : matches) {
                    names += (names.empty() ? "" : ", ") + std::string(m->name);
                }
                return error("ambiguous option: " + name + " could match " + names);
            }
            if (matches.size() == 1) {
                option = matches.front()->option;
                // No option takes a value, so --admin= fails as well: hasValue records the '='
                // even when the text after it is empty.
                if (hasValue) {
                    const std::string shown =
                        option == Option::Help ? "-h/--help" : std::string(matches.front()->name);
                    return error("argument " + shown + ": ignored explicit argument '" +
                                 explicitValue + "'");
                }
            }
        }
        // Unknown options such as -x or --foo end up here. Parsing goes on, because a later -h
        // must still be able to return the help text.
        if (!option) {
            unrecognized.push_back(argument);
            continue;
        }
        switch (*option) {
            case Option::Help:
                // Help is acted on where it stands, before any later argument is judged.
                result.action = CommandLineResult::Action::Help;
                result.text = std::string(USAGE) + std::string(HELP_BODY);
                result.exitCode = 0;
                return result;
            case Option::Update:
                result.options.update = true;
                break;
            case Option::Admin:
                result.options.admin = true;
                break;
            case Option::Console:
                result.options.console = true;
                break;
        }
    }
    if (!unrecognized.empty()) {
        std::string list;
        for (const auto& a : unrecognized) {
            list += (list.empty() ? "" : " ") + a;
        }
        return error("unrecognized arguments: " + list);
    }
    return result;
}

}  // namespace varnel
