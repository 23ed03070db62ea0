/*
 * Calls launchThread directly and checks its outcome as soon as it returns: the log lines, the
 * closing unlock and the nickname left in local_data.json. The Flow fixture builds the
 * surroundings for this, pointing APPDATA at a temporary directory with a stored record and PATH
 * at a directory that holds nothing but the fake java a test puts there. Cases that loop over
 * several inputs share one fixture, so they clear the logger before each run, while the data file
 * carries over from one run to the next.
 */
#include "launch/launch_flow.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/recording_logger.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varnel {
namespace {

using test::readText;
using test::RecordingLogger;
using test::ScopedEnv;
using test::TempDir;
using test::writeText;
using Event = RecordingLogger::Event;

const char* STORED =
    "{\n    \"last_nickname\": \"Old\",\n    \"uuid\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
    "    \"last_check\": 1.5,\n    \"last_version\": \"0.0.8\",\n    \"last_mc_version\": "
    "\"1.20.1-\"\n}";

// A data directory with a stored record and a search path with a fake java of our choosing.
struct Flow : testing::Test {
    TempDir appdata;
    TempDir bin;
    // Members are built in declaration order and destroyed in reverse, so the directories must
    // stay above the variables and the path that are derived from them.
    ScopedEnv appdataEnv{"APPDATA", appdata.path().string()};
    ScopedEnv pathEnv{"PATH", bin.path().string()};
    RecordingLogger logger;
    fs::path dataFile = appdata.path() / ".varnel_launcher" / "local_data.json";

    void SetUp() override { writeText(dataFile, STORED); }

    void fakeJava(const std::string& body, bool executable = true) {
        writeText(bin / "java", "#!/bin/sh\n" + body);
        fs::permissions(bin / "java", executable ? fs::perms::owner_all
                                                 : fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string storedNickname() {
        const std::string text = readText(dataFile);
        // The 18 is the length of the searched text, from the quote before last_nickname to the
        // quote that opens the value, so start lands on the first character of the name.
        const auto start = text.find("\"last_nickname\": \"") + 18;
        return text.substr(start, text.find('"', start) - start);
    }
    // The flow ended by unlocking the button once, as its very last call.
    void expectUnlockedOnceAtTheEnd() {
        // A failed ASSERT leaves only this helper, not the calling test, but it does keep back()
        // from being called on an empty list.
        const auto events = logger.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, Event::Unlock);
        EXPECT_EQ(logger.count(Event::Unlock), 1);
    }
};

TEST_F(Flow, ABadNicknameStopsAtOnceAndStoresNothing) {
    fakeJava("touch \"$0.ran\"\n");
    // Covers the empty name, 17 characters where 16 are accepted, non-Latin letters, and control
    // characters, including a newline at the very end that a line-based match could let through.
    const std::string bad[] = {"",      "Seventeen_chars_x", "with space", "dot.ted", "Игрок",
                               "tab\t", "new\nline",         "trailing\n", "a$b"};
    for (const std::string& nickname : bad) {
        SCOPED_TRACE(nickname);
        logger.clear();
        launchThread(logger, nickname);
        EXPECT_EQ(logger.lines(), std::vector<std::string>{"Че с ником?"});
        expectUnlockedOnceAtTheEnd();
        EXPECT_EQ(readText(dataFile), STORED);
    }
    EXPECT_FALSE(fs::exists(bin / "java.ran"));
}

TEST_F(Flow, AGoodNicknameIsRememberedBeforeJavaIsProbed) {
    // With PATH reduced to one directory the script can rely only on shell builtins such as printf
    // and echo. $0 is the script's own path, so the arguments land beside it in java.args.
    fakeJava("printf '%s\\n' \"$@\" > \"$0.args\"\necho 'openjdk version' >&2\n");
    for (const char* nickname : {"Sixteen_chars_xy", "_-", "a", "Steve-2_X"}) {
        SCOPED_TRACE(nickname);
        logger.clear();
        launchThread(logger, nickname);
        EXPECT_EQ(logger.lines(), std::vector<std::string>{"Java установлена в систему"});
        expectUnlockedOnceAtTheEnd();
        EXPECT_EQ(storedNickname(), nickname);
    }
    // The redirection truncates the file at each start, so four runs still leave one line: the
    // arguments of the last probe.
    EXPECT_EQ(readText(bin / "java.args"), "-version\n");
    // The rest of the record is kept as it was.
    EXPECT_NE(readText(dataFile).find("0f8fad5b-d9cb-469f-a165-70867728950e"), std::string::npos);
}

TEST_F(Flow, JavaCountsAsInstalledWhateverItsExitStatus) {
    // Being able to start java is what counts; a status of 1 gives the same message as a normal
    // run.
    fakeJava("exit 1\n");
    launchThread(logger, "Steve");
    EXPECT_EQ(logger.lines(), std::vector<std::string>{"Java установлена в систему"});
    expectUnlockedOnceAtTheEnd();
}

TEST_F(Flow, WithoutAStartableJavaTheNicknameIsStillSaved) {
    struct Case {
        const char* name;
        bool present;
        bool executable;
    };
    for (const Case& c : {Case{"absent", false, false}, Case{"not executable", true, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "java");
        if (c.present) {
            fakeJava("exit 0\n", c.executable);
        }
        logger.clear();
        // The two cases save different names, Nick_a and Nick_b, so the second check cannot pass
        // on what the first run stored.
        launchThread(logger, std::string("Nick_") + (c.present ? "b" : "a"));
        EXPECT_EQ(logger.lines(), std::vector<std::string>{"Java не установлена. Поставь ее пж"});
        expectUnlockedOnceAtTheEnd();
        EXPECT_EQ(storedNickname(), std::string("Nick_") + (c.present ? "b" : "a"));
    }
}

// A logger whose first log line fails, standing in for anything that throws inside the flow.
class FailingOnceLogger : public RecordingLogger {
  public:
    void updateLogText(const std::string& text) override {
        if (!failed_) {
            // The flag is set before the throw, so the flow's attempt to report the error goes
            // through to the base class and is recorded. The failed line itself is not.
            failed_ = true;
            throw std::runtime_error("boom");
        }
        RecordingLogger::updateLogText(text);
    }

  private:
    bool failed_ = false;
};

TEST_F(Flow, NothingEscapesTheLaunchThread) {
    fakeJava("exit 0\n");
    FailingOnceLogger failing;
    EXPECT_NO_THROW(launchThread(failing, "Steve"));
    EXPECT_EQ(failing.lines(), std::vector<std::string>{"Что-то пошло не так: boom"});
    EXPECT_EQ(failing.events().back().kind, Event::Unlock);
}

}  // namespace
}  // namespace varnel
