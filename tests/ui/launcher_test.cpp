/*
 * Runs a real Launcher with its window on the test's thread, which plays the UI thread, and checks
 * what reaches the window, the console and the launch entry. Tests find view items by object name,
 * send mouse and key events straight to the window, and process events with processUntil or exec()
 * until queued work has taken effect. Calls from other threads print at once but change the window
 * only when events are processed, so window checks after such calls must wait. The program
 * directory has to be set before a Launcher is built, because the constructor loads the view from
 * it.
 */
#include "ui/launcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/launcher_values.h"
#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

const QString USER_FILES_HINT =
    QStringLiteral("Запусти игру хотя бы раз чтобы эта кнопка заработала");

// The application object keeps a reference to argc for its whole life.
int argc = 1;
// A writable array rather than a literal, since Qt takes a char** and may edit the argument list.
// The list ends in a null pointer, as it does for main.
char programName[] = "ui_tests";
char* argv[] = {programName, nullptr};

// The build copies the view and its images beside the launcher's executable.
fs::path installedProgramDirectory() {
    return fs::path(VARNEL_LAUNCHER_EXE).parent_path();
}

// Handles events until done() holds; false when it never did within a generous bound (a hang,
// not a slow machine, is what that bound catches).
bool processUntil(const std::function<bool()>& done) {
    // A steady clock, so that setting the system time can neither shorten nor stretch the bound.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Returns as soon as nothing is pending, so the loop keeps polling. The 10 ms limit stops
        // a constant stream of events from putting off the checks of done() and the deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Searches depth first through the visual tree, starting with the item itself; the first match
// wins and null means there is none.
QQuickItem* findItem(QQuickItem* under, const QString& name) {
    if (under->objectName() == name) {
        return under;
    }
    for (QQuickItem* child : under->childItems()) {
        if (QQuickItem* found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

QQuickItem* item(Launcher& launcher, const char* name) {
    QQuickItem* found = findItem(launcher.window()->contentItem(), QString::fromUtf8(name));
    // Not ASSERT_NE, because a fatal check returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString itemText(Launcher& launcher, const char* name) {
    return item(launcher, name)->property("text").toString();
}

// A press and release in the middle of the item, as the player's mouse would do it; a disabled
// control ignores it.
void click(Launcher& launcher, const char* name) {
    QQuickItem* target = item(launcher, name);
    // The middle is computed in the item's own coordinates and then mapped to the window's, which
    // is what the events carry.
    const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    const QPointF global = launcher.window()->mapToGlobal(at.toPoint());
    // The last button argument is the state after the event: left held for the press, none for the
    // release.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // sendEvent delivers before it returns, so a caller can check the direct effect of a click
    // without processing events.
    QCoreApplication::sendEvent(launcher.window(), &press);
    QCoreApplication::sendEvent(launcher.window(), &release);
}

// A final newline adds no empty element: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a further newline end is npos; the length is then huge and substr cuts it to
        // what is left.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool isConsoleLine(const std::string& line, const std::string& text) {
    // The prefix "[12:34:56] " is 11 characters long. The match is tested first, so substr(11)
    // runs only on a line that has at least those characters and cannot throw.
    static const std::regex stamp(R"(^\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] )");
    return std::regex_search(line, stamp) && line.substr(11) == text;
}

class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override { Launcher::setProgramDirectory(installedProgramDirectory()); }
    // The directory is static, so it outlives each Launcher; without the reset, one test's
    // temporary folder would carry over into the next.
    void TearDown() override { Launcher::setProgramDirectory({}); }
};

TEST_F(LauncherTest, ViewStartsFromTheBridgeAndFollowsIt) {
    Launcher launcher(argc, argv, QStringLiteral("Стив_01"), {});
    ASSERT_NE(launcher.window(), nullptr);
    EXPECT_TRUE(launcher.window()->isVisible());
    EXPECT_EQ(itemText(launcher, "nicknameField"), QStringLiteral("Стив_01"));
    EXPECT_EQ(itemText(launcher, "logLine"), QStringLiteral("Версия 0.0.8"));
    EXPECT_TRUE(item(launcher, "launchButton")->isEnabled());
    // The offscreen platform has no OpenGL, as many players' remote desktops do not: the window
    // still draws.
    bool drawn = false;
    QObject::connect(launcher.window(), &QQuickWindow::frameSwapped, [&] { drawn = true; });
    // Asks for a new frame after the signal is connected, so the wait does not depend on a frame
    // drawn earlier.
    launcher.window()->update();
    ASSERT_TRUE(processUntil([&] { return drawn; }));
    EXPECT_EQ(launcher.window()->rendererInterface()->graphicsApi(),
              QSGRendererInterface::Software);

    // One icon file with a picture for every size the system asks for.
    const QList<QSize> sizes = QGuiApplication::windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));

    launcher.setLogText(QStringLiteral("Проверяем файлы"));
    EXPECT_EQ(itemText(launcher, "logLine"), QStringLiteral("Проверяем файлы"));

    // What the player types reaches inputText.
    QQuickItem* field = item(launcher, "nicknameField");
    // The window passes key events to the item with active focus, so focus must be set before the
    // key is sent.
    field->forceActiveFocus();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(launcher.window(), &key);
    EXPECT_EQ(launcher.inputText(), QStringLiteral("Стив_01x"));
}

TEST_F(LauncherTest, VersionLineCarriesTheFlagsInFixedOrder) {
    struct Case {
        bool admin;
        bool console;
        const char* expected;
    };
    const Case cases[] = {
        {false, false, "Версия 0.0.8"},
        {true, false, "Версия 0.0.8 --admin"},
        {false, true, "Версия 0.0.8 --console"},
        {true, true, "Версия 0.0.8 --admin --console"},
    };
    for (const Case& c : cases) {
        // Lives for one round only: a process can hold just one Qt application object at a time,
        // so the previous Launcher must be gone before the next is built.
        Launcher launcher(argc, argv, QString(), {}, c.admin, c.console);
        EXPECT_EQ(launcher.logText(), QString::fromUtf8(c.expected));
        EXPECT_EQ(itemText(launcher, "logLine"), QString::fromUtf8(c.expected));
    }
}

TEST_F(LauncherTest, PropertiesNotifyOnlyOnChangeWhileEveryLogCallPrints) {
    Launcher launcher(argc, argv, QStringLiteral("Steve"), {});
    int inputChanges = 0;
    int logChanges = 0;
    QObject::connect(&launcher, &Launcher::inputTextChanged, [&] { ++inputChanges; });
    QObject::connect(&launcher, &Launcher::logTextChanged, [&] { ++logChanges; });

    // Equal to the nickname given to the constructor, so nothing changes and no signal may come.
    launcher.setInputText(QStringLiteral("Steve"));
    EXPECT_EQ(inputChanges, 0);
    launcher.setInputText(QStringLiteral("Alex"));
    launcher.setInputText(QStringLiteral("Alex"));
    EXPECT_EQ(inputChanges, 1);

    // Two identical reports: the first replaces the version line and signals, the second leaves
    // the text as it is and stays silent, yet both print.
    testing::internal::CaptureStdout();
    launcher.updateLogText(std::string("Скачиваем моды"));
    launcher.updateLogText(std::string("Скачиваем моды"));
    const std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(isConsoleLine(lines[0], "Скачиваем моды")) << lines[0];
    EXPECT_TRUE(isConsoleLine(lines[1], "Скачиваем моды")) << lines[1];
    EXPECT_EQ(logChanges, 1);
    EXPECT_EQ(launcher.logText(), QStringLiteral("Скачиваем моды"));
}

// Reporting from a worker: the console line is there when the call returns, while the window
// changes only when the UI thread gets to it, in the caller's order.
TEST_F(LauncherTest, CallsFromAnotherThreadPrintAtOnceAndActLaterOnTheUiThreadInOrder) {
    Launcher launcher(argc, argv, QString(), {});
    // Waits until the first showing is over, so that it does not mix with the visibility changes
    // recorded below.
    ASSERT_TRUE(processUntil([&] { return launcher.window()->isExposed(); }));

    std::vector<std::string> seen;
    std::vector<QThread*> threads;
    // Works without a lock because the handlers are expected on the UI thread; the thread noted
    // beside each entry is what proves it at the end.
    auto record = [&](std::string what) {
        seen.push_back(std::move(what));
        threads.push_back(QThread::currentThread());
    };
    QObject::connect(&launcher, &Launcher::logTextChanged,
                     [&] { record("log " + launcher.logText().toStdString()); });
    QObject::connect(&launcher, &Launcher::progressChanged,
                     [&](double v) { record("progress " + std::to_string(v)); });
    QObject::connect(&launcher, &Launcher::launchButtonUnlocked, [&] { record("unlock"); });
    QObject::connect(launcher.window(), &QWindow::visibleChanged,
                     [&](bool visible) { record(visible ? "shown" : "hidden"); });

    testing::internal::CaptureStdout();
    std::promise<void> returned;
    std::thread worker([&] {
        launcher.updateLogText(std::string("первая"));
        launcher.updateProgress(0.25);
        launcher.hide_window();
        launcher.updateLogText(std::string("вторая"));
        launcher.show_window();
        launcher.unlockLaunchButton();
        returned.set_value();
    });
    // The UI thread handles nothing meanwhile, so a caller that waited for it would hang here.
    const bool didNotWait = returned.get_future().wait_for(10s) == std::future_status::ready;
    // A worker stuck waiting for the UI thread would make join() hang. Processing events for the
    // full bound of processUntil gives it the chance to finish, and the test then fails at the
    // assertion below.
    if (!didNotWait) {
        processUntil([] { return false; });
    }
    // Comes before any fatal check, since leaving the test with a joinable thread would terminate
    // the process.
    worker.join();
    const std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(didNotWait);

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(isConsoleLine(lines[0], "первая")) << lines[0];
    EXPECT_TRUE(isConsoleLine(lines[1], "вторая")) << lines[1];
    // The worker has finished, but no event has been processed yet, so the window and its text
    // must be as they were.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(launcher.logText(), QStringLiteral("Версия 0.0.8"));
    EXPECT_TRUE(launcher.window()->isVisible());

    ASSERT_TRUE(processUntil([&] { return seen.size() >= 6; }));
    // Six calls give six entries in the order they were made. std::to_string writes six decimals,
    // so 0.25 becomes "0.250000".
    const std::vector<std::string> expected = {
        "log первая", "progress 0.250000", "hidden", "log вторая", "shown", "unlock",
    };
    EXPECT_EQ(seen, expected);
    for (QThread* t : threads) {
        EXPECT_EQ(t, launcher.thread());
    }
    EXPECT_EQ(itemText(launcher, "logLine"), QStringLiteral("вторая"));
    EXPECT_TRUE(launcher.window()->isVisible());
}

TEST_F(LauncherTest, ProgressPassesUnchangedToTheView) {
    Launcher launcher(argc, argv, QString(), {});
    std::vector<double> received;
    QObject::connect(&launcher, &Launcher::progressChanged,
                     [&](double v) { received.push_back(v); });

    struct Case {
        std::function<void()> report;
        double expected;
    };
    // 1.75 and -0.25 lie outside 0 to 1 and must arrive as they are, without clamping.
    const Case cases[] = {
        {[&] { launcher.updateProgress(1); }, 1.0},
        {[&] { launcher.updateProgress(0.5); }, 0.5},
        {[&] { launcher.updateProgress(1.75); }, 1.75},
        {[&] { launcher.updateProgress(-0.25); }, -0.25},
        {[&] { launcher.updateProgress(0); }, 0.0},
    };
    for (const Case& c : cases) {
        // Otherwise the value from the round before would satisfy the wait at once.
        received.clear();
        std::thread worker(c.report);
        worker.join();
        ASSERT_TRUE(processUntil([&] { return !received.empty(); }));
        ASSERT_EQ(received.size(), 1u);
        // Exact comparison works because these values all have an exact binary form.
        EXPECT_EQ(received[0], c.expected);
        const QVariant shown = launcher.window()->property("progress");
        // Whole numbers such as 1 and 0 must still reach the view as doubles.
        EXPECT_EQ(shown.userType(), QMetaType::Double);
        EXPECT_EQ(shown.toDouble(), c.expected);
    }
}

TEST_F(LauncherTest, UserFilesButtonWithoutTheFolderShowsTheHintButPrintsNothing) {
    TempDir appdata;
    // Points at an empty folder, so the user files folder the button looks for does not exist.
    ScopedEnv env("APPDATA", appdata.path().string());
    Launcher launcher(argc, argv, QString(), {});
    int logChanges = 0;
    QObject::connect(&launcher, &Launcher::logTextChanged, [&] { ++logChanges; });

    testing::internal::CaptureStdout();
    click(launcher, "userFilesButton");
    EXPECT_EQ(launcher.logText(), USER_FILES_HINT);
    EXPECT_EQ(itemText(launcher, "logLine"), USER_FILES_HINT);
    EXPECT_EQ(logChanges, 1);

    // The hint is already showing, so setting the same text again sends no second signal.
    click(launcher, "userFilesButton");
    EXPECT_EQ(launcher.logText(), USER_FILES_HINT);
    EXPECT_EQ(logChanges, 1);
    // The hint goes to the window only, unlike updateLogText, which prints on each call.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LauncherTest, UserFilesButtonOpensTheFolderInTheFileManager) {
    TempDir appdata;
    TempDir bin;
    const fs::path folder = appdata.path() / ".varnel_launcher" / "user_files";
    fs::create_directories(folder);
    // The file manager's stand-in writes down what it was asked to open.
    const fs::path opened = bin.path() / "opened.txt";
    // The script writes to a .tmp name and then renames it, so opened.txt appears only when
    // complete. The test waits for that name and reads it at once, and could otherwise catch it
    // half written.
    test::writeText(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() +
                                                 ".tmp' && mv '" + opened.string() + ".tmp' '" +
                                                 opened.string() + "'\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    ScopedEnv env("APPDATA", appdata.path().string());
    ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

    Launcher launcher(argc, argv, QString(), {});
    click(launcher, "userFilesButton");
    // Still the version line: with the folder present, no hint is shown.
    EXPECT_EQ(launcher.logText(), QStringLiteral("Версия 0.0.8"));
    ASSERT_TRUE(processUntil([&] { return fs::exists(opened); }));
    EXPECT_EQ(test::readText(opened), folder.string());
}

TEST_F(LauncherTest, LaunchRunsTheEntryOnItsOwnThreadWhileTheButtonIsLocked) {
    // Guards nicknames and entryThread, which the launch thread writes and the test thread reads.
    std::mutex mutex;
    std::vector<std::string> nicknames;
    std::thread::id entryThread;
    std::promise<void> release;
    // Once set, the future stays ready: the first launch is held until the test lets go, and the
    // second passes straight through.
    std::shared_future<void> released = release.get_future().share();
    Launcher launcher(argc, argv, QStringLiteral("Стив"),
                      [&](Logger& logger, const std::string& nick) {
                          {
                              // The lock ends with this inner block, before the wait. If it were
                              // held during the wait, launches() would block the test thread,
                              // which then could never reach release.set_value().
                              std::lock_guard lock(mutex);
                              nicknames.push_back(nick);
                              entryThread = std::this_thread::get_id();
                          }
                          released.wait();
                          logger.unlockLaunchButton();
                      });
    auto launches = [&] {
        std::lock_guard lock(mutex);
        return nicknames.size();
    };
    QQuickItem* button = item(launcher, "launchButton");

    click(launcher, "launchButton");
    // Checked before any event is processed: the button locks within the click itself, leaving no
    // gap for a second one.
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(processUntil([&] { return launches() == 1; }));
    // The locked control ignores the player until the flow reports back.
    click(launcher, "launchButton");
    // Gives a second launch, had one been requested, the chance to show up before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(launches(), 1u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(nicknames[0], "Стив");
        EXPECT_NE(entryThread, std::this_thread::get_id());
    }

    release.set_value();
    // The unlock is called on the launch thread and takes effect here only as events are
    // processed.
    ASSERT_TRUE(processUntil([&] { return button->isEnabled(); }));
    click(launcher, "launchButton");
    ASSERT_TRUE(processUntil([&] { return launches() == 2; }));
    ASSERT_TRUE(processUntil([&] { return button->isEnabled(); }));
}

TEST_F(LauncherTest, AnErrorEscapingTheEntryEndsOnlyItsThread) {
    // Atomic because launch threads raise it while the test thread polls it.
    std::atomic<int> calls{0};
    testing::internal::CaptureStderr();
    {
        // Sits in an inner block so that the Launcher is gone before the captured stderr is read.
        Launcher launcher(argc, argv, QString(), [&](Logger& logger, const std::string&) {
            // The old value is compared, so the first run throws and the second goes on to log.
            if (calls++ == 0) {
                throw std::runtime_error("сервер недоступен");
            }
            logger.updateLogText("второй запуск");
        });
        click(launcher, "launchButton");
        ASSERT_TRUE(processUntil([&] { return calls == 1; }));
        // The window and the bridge go on: another request still runs its flow.
        launcher.handleLaunchButtonClick(QStringLiteral("Steve"));
        // The button is still locked, so the second request went to the bridge directly instead of
        // through a click.
        ASSERT_TRUE(
            processUntil([&] { return launcher.logText() == QStringLiteral("второй запуск"); }));
        // Nobody unlocked the control, and the failure did not either.
        EXPECT_FALSE(item(launcher, "launchButton")->isEnabled());
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("сервер недоступен"), std::string::npos) << errors;
}

// The player closes the window while the game runs: the flow goes on to its end before exec()
// returns, and what it asks of the window afterwards has no effect.
TEST_F(LauncherTest, ClosingTheWindowLetsTheLaunchFinishAndItsLaterCallsDoNothing) {
    // closed holds the launch back until the window is gone; finished proves that exec() returned
    // only after the launch had ended.
    std::atomic<bool> closed{false};
    std::atomic<bool> finished{false};
    Launcher launcher(argc, argv, QStringLiteral("Steve"), [&](Logger& logger, const std::string&) {
        while (!closed) {
            std::this_thread::sleep_for(1ms);
        }
        // Still "playing" a little after the close, so an exec() that did not wait returns first.
        std::this_thread::sleep_for(50ms);
        // These calls come after the close: the text still prints, but neither the window nor the
        // unlock signal may react.
        logger.updateLogText("Игра завершена");
        logger.show_window();
        logger.unlockLaunchButton();
        finished = true;
    });
    int unlocks = 0;
    QObject::connect(&launcher, &Launcher::launchButtonUnlocked, [&] { ++unlocks; });

    // exec() blocks, so the clicks and the close are scheduled to run as soon as its loop starts.
    QTimer::singleShot(0, &launcher, [&] {
        click(launcher, "launchButton");
        // The game ends just as the player closes the window: a show handed over before the
        // close is still waiting when the window goes.
        std::thread([&] { launcher.show_window(); }).join();
        // The thread was joined, so its show request is already queued. No event has been
        // processed since, so the close overtakes it.
        launcher.window()->close();
        // Set after close(), so whatever the entry asks for comes when the window has already
        // gone.
        closed = true;
    });
    // A loop that never ends fails the test instead of hanging it.
    QTimer::singleShot(10s, &launcher, [] { QCoreApplication::exit(99); });
    testing::internal::CaptureStdout();
    const int result = launcher.exec();
    const std::string printed = testing::internal::GetCapturedStdout();

    // The guard timer would have ended the loop with 99, so 0 also shows that the loop ended by
    // itself.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(finished);
    // Delivers whatever is still queued after exec(), so that a late call would show its effect in
    // the checks below.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(launcher.window()->isVisible());
    EXPECT_EQ(launcher.logText(), QStringLiteral("Версия 0.0.8"));
    EXPECT_EQ(unlocks, 0);
    // The console still follows the flow.
    EXPECT_NE(printed.find("] Игра завершена\n"), std::string::npos) << printed;
}

TEST_F(LauncherTest, CloseAppFromALaunchThreadEndsTheLoop) {
    Launcher launcher(argc, argv, QString(), [](Logger& logger, const std::string&) {
        logger.updateProgress(1);
        // Called on the launch thread while the UI thread is inside exec(); the loop must end with
        // 0, not with the guard timer's 99.
        logger.close_app();
    });
    QTimer::singleShot(0, &launcher, [&] { click(launcher, "launchButton"); });
    QTimer::singleShot(10s, &launcher, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(launcher.exec(), 0);
}

// run_app ends the process, so it runs in a child; the flow writes down that it got to its end.
TEST_F(LauncherTest, RunAppEndsTheProcessOnlyAfterTheLaunchFinished) {
    // In this style the child starts the program afresh instead of continuing from a fork, which
    // matters because threads may be running here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start; the environment hands it the parent's
    // folder.
    std::optional<TempDir> dir;
    std::optional<ScopedEnv> handOver;
    std::string folder;
    // In the parent the variable is not set, so it makes the folder and exports its path. The
    // child finds the path there and leaves dir empty, so it neither creates a folder of its own
    // nor removes the parent's.
    if (!readEnvironment("VARNEL_TEST_RUN_APP_DIR", folder)) {
        dir.emplace();
        folder = dir->path().string();
        handOver.emplace("VARNEL_TEST_RUN_APP_DIR", folder);
    }
    const fs::path marker = fs::path(folder) / "flow-ended";
    EXPECT_EXIT(
        {
            Launcher launcher(argc, argv, QString(), [&](Logger& logger, const std::string&) {
                // The close is requested first and the marker written 50 ms later, so a process
                // that ended together with the loop would leave no marker.
                logger.close_app();
                std::this_thread::sleep_for(50ms);
                test::writeText(marker, "ended");
            });
            QTimer::singleShot(0, &launcher, [&] { click(launcher, "launchButton"); });
            launcher.run_app();
        },
        testing::ExitedWithCode(0), "");
    // Read in the parent: the file is the only trace the flow leaves once the child has ended.
    EXPECT_EQ(test::readText(marker), "ended");
}

TEST_F(LauncherTest, AMissingIconIsNoError) {
    TempDir dir;
    // A bare window with none of the items other tests look up, and no icon file beside it.
    test::writeText(
        dir.path() / "qml" / "main.qml",
        "import QtQuick 2.15\nimport QtQuick.Window 2.15\nWindow { width: 50; height: 50 }\n");
    // Replaces the directory chosen in SetUp, and must do so before the Launcher is built.
    Launcher::setProgramDirectory(dir.path());
    Launcher launcher(argc, argv, QString(), {});
    EXPECT_TRUE(launcher.window()->isVisible());
    EXPECT_TRUE(QGuiApplication::windowIcon().availableSizes().isEmpty());
}

TEST_F(LauncherTest, AViewThatCannotBeLoadedIsAnError) {
    struct Case {
        const char* name;
        const char* view;  // nullptr: no view file at all
    };
    // The last view is valid QML and fails only because its root is an Item, which is not a
    // window.
    const Case cases[] = {
        {"missing", nullptr},
        {"syntax error", "import QtQuick 2.15\nItem { width: \n"},
        {"unknown type", "import QtQuick 2.15\nNoSuchWindow {}\n"},
        {"root is not a window", "import QtQuick 2.15\nItem { width: 10 }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each round, so no view file is left over from the one before.
        TempDir dir;
        if (c.view != nullptr) {
            test::writeText(dir.path() / "qml" / "main.qml", c.view);
        }
        Launcher::setProgramDirectory(dir.path());
        try {
            Launcher launcher(argc, argv, QString(), {});
            // Reached only if the constructor returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const ViewLoadError& e) {
            // The message must name the full path of the view file, even when that file does not
            // exist.
            EXPECT_NE(std::string(e.what()).find((dir.path() / "qml" / "main.qml").string()),
                      std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace varnel
