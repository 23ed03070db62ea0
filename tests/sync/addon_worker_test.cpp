/*
 * Runs the worker that carries changes in the player's add-on folders over to the game folder, and
 * checks files and log lines after each poll. StepClock holds the loop inside its pause, so a test
 * changes files while nothing polls and then lets exactly one poll through with nextPoll(). Each
 * such test first waits for pause 1, which means that the first poll is over. StopAtExit frees the
 * loop even when an assertion leaves the test early. The last test uses the real clock instead.
 */
#include "sync/addon_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include "tests/sync/sync_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace varnel::test {
namespace {

using Strings = std::vector<std::string>;

// A clock whose pauses last until the test lets them end, so each poll is one step.
class StepClock : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
    // Each pause takes the next number and ends once released_ has reached it: pause 2 needs two
    // releases in all. Notifying before the wait wakes a test blocked in waitForPause().
    void sleepFor(std::chrono::duration<double> duration) override {
        std::unique_lock lock(mutex_);
        lastPause_ = duration;
        const long long mine = ++pauses_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ >= mine; });
    }
    // Waits until the loop has begun its n-th pause.
    bool waitForPause(long long n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return pauses_ >= n; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    // With the limit at its maximum, the current pause and all later ones end at once. release()
    // must not follow, as its increment would overflow.
    void releaseAll() {
        std::lock_guard lock(mutex_);
        released_ = std::numeric_limits<long long>::max();
        changed_.notify_all();
    }
    long long pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    std::chrono::duration<double> lastPause() const {
        std::lock_guard lock(mutex_);
        return lastPause_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    long long pauses_ = 0;
    long long released_ = 0;
    std::chrono::duration<double> lastPause_{0};
};

// Ends a loop that may be held in a pause, whichever way the test leaves.
class StopAtExit {
  public:
    StopAtExit(AddonWorker& worker, StepClock& clock) : worker_(worker), clock_(clock) {}
    // run is cleared first, so a loop leaving its pause finds it already false. Releasing the
    // pauses before stop() means that nothing still holds the loop there. Declare this object
    // after the worker, so that it is destroyed while the worker exists. Tests may have called
    // stop() themselves already.
    ~StopAtExit() {
        worker_.run = false;
        clock_.releaseAll();
        worker_.stop();
    }
    StopAtExit(const StopAtExit&) = delete;
    StopAtExit& operator=(const StopAtExit&) = delete;

  private:
    AddonWorker& worker_;
    StepClock& clock_;
};

class AddonWorkerTest : public ::testing::Test {
  protected:
    AddonWorkerTest() {
        fs::create_directories(game / "resourcepacks");
        fs::create_directories(game / "shaderpacks");
    }
    // Lets the pause under way end and waits for the next poll to finish.
    void nextPoll() {
        // The loop must be inside a pause here. The start of pause done + 1 then proves that the
        // poll in between has finished.
        const long long done = clock.pauses();
        clock.release();
        ASSERT_TRUE(clock.waitForPause(done + 1));
    }

    TempDir dir;
    fs::path game = dir / "game";
    fs::path userPacks = game / "user_files/user_resourcepacks";
    RecordingLogger log;
    StepClock clock;
};

TEST_F(AddonWorkerTest, PackDroppedInAndTakenOutReachesTheGameFolder) {
    AddonWorker worker(game, log, clock);
    StopAtExit stopper(worker, clock);
    // The fixture does not make the user folders; they exist because the worker's constructor made
    // them.
    EXPECT_TRUE(fs::is_directory(userPacks));
    EXPECT_TRUE(fs::is_directory(game / "user_files/user_shaderpacks"));
    worker.start();
    ASSERT_TRUE(clock.waitForPause(1));
    EXPECT_EQ(clock.lastPause(), 2s);
    EXPECT_TRUE(log.events().empty());

    writeText(userPacks / "pack.zip", "p");
    nextPoll();
    EXPECT_EQ(log.lines(), Strings{"Файл pack.zip скопирован"});
    // The copy carries the {USER} prefix, while the log line gives the plain name.
    EXPECT_EQ(readText(game / "resourcepacks/{USER}pack.zip"), "p");

    log.clear();
    fs::remove(userPacks / "pack.zip");
    nextPoll();
    EXPECT_EQ(log.lines(), Strings{"Файл pack.zip удален"});
    EXPECT_FALSE(fs::exists(game / "resourcepacks/{USER}pack.zip"));

    // Stopped during a pause: the pause ends and no further poll runs.
    log.clear();
    // Cleared before the release, so the loop cannot begin a poll that would pick up late.zip.
    worker.run = false;
    writeText(userPacks / "late.zip", "l");
    clock.release();
    worker.stop();
    // One pause after the start and one for each of the two nextPoll() calls.
    EXPECT_EQ(clock.pauses(), 3);
    EXPECT_TRUE(log.events().empty());
    EXPECT_FALSE(fs::exists(game / "resourcepacks/{USER}late.zip"));
}

TEST_F(AddonWorkerTest, RemovedSourceFolderIsMadeAgainAndItsCopiesGo) {
    writeText(userPacks / "a.zip", "a");
    writeText(userPacks / "b.zip", "b");
    // Both packs already have their copies, so the first poll has nothing to report.
    writeText(game / "resourcepacks/{USER}a.zip", "a");
    writeText(game / "resourcepacks/{USER}b.zip", "b");
    writeText(game / "resourcepacks/server.zip", "s");
    AddonWorker worker(game, log, clock);
    StopAtExit stopper(worker, clock);
    worker.start();
    ASSERT_TRUE(clock.waitForPause(1));
    EXPECT_TRUE(log.events().empty());

    fs::remove_all(userPacks);
    nextPoll();

    EXPECT_TRUE(fs::is_directory(userPacks));
    // Sorted, so the test does not depend on the order of removal.
    EXPECT_EQ(sorted(log.lines()), (Strings{"Файл a.zip удален", "Файл b.zip удален"}));
    // server.zip has no {USER} prefix, so it is not taken for a player's copy and stays.
    EXPECT_EQ(namesIn(game / "resourcepacks"), Strings{"server.zip"});
}

TEST_F(AddonWorkerTest, ModsAndUnchangedFoldersCauseNothing) {
    // Written before the worker is constructed, so it belongs to the known state and is not
    // copied. The next test writes its packs after construction, and there they count as changes.
    writeText(game / "user_files/user_shaderpacks/s.zip", "s");
    AddonWorker worker(game, log, clock);
    StopAtExit stopper(worker, clock);
    worker.start();
    ASSERT_TRUE(clock.waitForPause(1));
    writeText(game / "user_files/user_mods/new.jar", "n");
    // A changed file under an unchanged name is no change either.
    writeText(game / "user_files/user_shaderpacks/s.zip", "changed");
    nextPoll();
    nextPoll();
    EXPECT_TRUE(log.events().empty());
    EXPECT_TRUE(namesIn(game / "shaderpacks").empty());
    EXPECT_FALSE(fs::exists(game / "mods"));
}

TEST_F(AddonWorkerTest, FailureIsSwallowedAndTheChangeAppliedOnceItCan) {
    AddonWorker worker(game, log, clock);
    StopAtExit stopper(worker, clock);
    fs::remove_all(game / "resourcepacks");
    // A plain file in place of the folder makes copying any resource pack fail.
    writeText(game / "resourcepacks", "not a folder");
    writeText(userPacks / "p.zip", "p");
    writeText(game / "user_files/user_shaderpacks/s.zip", "s");
    worker.start();
    ASSERT_TRUE(clock.waitForPause(1));
    // The resource packs failed, so the shader packs waited too.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(namesIn(game / "shaderpacks").empty());

    // A second failing poll shows that the loop survives and the change stays pending.
    nextPoll();
    EXPECT_TRUE(log.lines().empty());

    fs::remove(game / "resourcepacks");
    nextPoll();
    // One poll catches up on everything: the folder is made again, then the resource pack and the
    // waiting shader pack are copied.
    EXPECT_EQ(log.lines(), (Strings{"Папка resourcepacks создана", "Файл p.zip скопирован",
                                    "Файл s.zip скопирован"}));
}

TEST_F(AddonWorkerTest, LoopNotRunningListsNothing) {
    AddonWorker worker(game, log, clock);
    fs::remove_all(game / "user_files");
    // Called on the test's own thread without start(). A pause here would hang the test, since
    // nobody releases it.
    worker.worker();
    EXPECT_EQ(clock.pauses(), 0);
    EXPECT_FALSE(fs::exists(game / "user_files"));
}

TEST_F(AddonWorkerTest, CreationFailsWhenASourceFolderCannotBeMade) {
    writeText(game / "user_files", "a file where the folder should be");
    EXPECT_THROW(AddonWorker(game, log, clock), fs::filesystem_error);
}

TEST_F(AddonWorkerTest, RunsOnItsOwnThreadWithTheRealClock) {
    AddonWorker worker(game, log, systemClock(), 5ms);
    worker.start();
    // Found whether it lands before or after the first poll, because the known state dates from
    // construction.
    writeText(userPacks / "pack.zip", "p");
    EXPECT_TRUE(log.waitFor(RecordingLogger::Event::Log, 10s));
    worker.stop();
    EXPECT_EQ(log.lines(), Strings{"Файл pack.zip скопирован"});
}

}  // namespace
}  // namespace varnel::test
