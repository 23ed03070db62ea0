/*
 * Starts the launcher: parses the arguments, then prints and exits, completes a pending update, or
 * cleans up, loads the stored data and runs the window. The order matters: the standard streams
 * are prepared before anything is printed, and the data directory is checked before the steps that
 * need it.
 */
#include <QString>

#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/local_data.h"
#include "app/update_completion.h"
#include "common/launcher_values.h"
#include "launch/launch_flow.h"
#include "platform/data_dir.h"
#include "platform/standard_streams.h"
#include "ui/launcher.h"

int main(int argc, char** argv) {
    using namespace varnel;
    tolerateClosedStandardStreams();

    const CommandLineResult parsed =
        parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.action == CommandLineResult::Action::Help) {
        std::cout << parsed.text << std::flush;
        return parsed.exitCode;
    }
    if (parsed.action == CommandLineResult::Action::Error) {
        std::cerr << parsed.text << std::flush;
        return parsed.exitCode;
    }

    // Everything the launcher keeps lives there; without it there is nothing it could do.
    if (!dataDirectory()) {
        std::cerr << "Varnel_Launcher: error: the APPDATA environment variable is not set, so "
                     "the launcher has no data directory"
                  << std::endl;
        return 1;
    }

    // Has to come before removeTempFiles, which deletes the installer and the signature this step
    // depends on.
    if (parsed.options.update) {
        updateLauncher2Step();
        return 0;
    }

    runFlags().admin = parsed.options.admin;
    runFlags().console = parsed.options.console;

    removeTempFiles();
    const LocalData data = readJSON();

    try {
        Launcher launcher(argc, argv, QString::fromStdString(data.last_nickname), launchThread,
                          runFlags().admin, runFlags().console);
        // Once run_app returns, control reaches the end of main, which counts as exit code 0.
        launcher.run_app();
    } catch (const ViewLoadError& e) {
        std::cerr << "Varnel_Launcher: error: cannot load the window: " << e.what() << std::endl;
        return 1;
    }
}
