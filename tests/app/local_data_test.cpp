/*
 * Exercises the store for the launcher's local data through readJSON, saveJSON and
 * formatLocalData, mostly against real files. A Store points APPDATA at a fresh temporary folder,
 * a test may put a prepared file there, and then both the returned record and the bytes on disk
 * are compared. Together the cases pin down one rule: a read gives a complete record, repairs what
 * it can key by key, sets an unreadable file aside, and writes only when something had to change.
 * Since the location comes from the environment, a Store must exist before the first read or
 * write.
 */
#include "app/local_data.h"

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varnel {
namespace {

using test::readText;
using test::ScopedEnv;
using test::TempDir;
using test::writeText;

// The form of a random, version 4 UUID in lower case: the third group starts with 4 and the fourth
// with 8, 9, a or b.
const std::regex UUID_FORM("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A complete file in the exact layout the store writes. Tests put a byte order mark before it or
// cut it short to get variants.
const char* VALID =
    "{\n"
    "    \"last_nickname\": \"Steve\",\n"
    "    \"uuid\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
    "    \"last_check\": 1700000000.25,\n"
    "    \"last_version\": \"0.0.8\",\n"
    "    \"last_mc_version\": \"1.20.1-forge\"\n"
    "}";

// Builds the expected bytes by hand, independently of the code under test. Values are inserted as
// they are, so a nickname has to arrive already escaped, and the check time is text so that its
// number format is compared too. The file has no newline at its end.
std::string expectedFile(const std::string& nickname, const std::string& uuid,
                         const std::string& check, const std::string& version,
                         const std::string& mc) {
    return "{\n    \"last_nickname\": \"" + nickname + "\",\n    \"uuid\": \"" + uuid +
           "\",\n    \"last_check\": " + check + ",\n    \"last_version\": \"" + version +
           "\",\n    \"last_mc_version\": \"" + mc + "\"\n}";
}

// The order of the members matters: they are initialised as declared, and appdata reads the path
// of root.
struct Store {
    TempDir root{"with space"};
    ScopedEnv appdata{"APPDATA", root.path().string()};
    fs::path dir() const { return root.path() / ".varnel_launcher"; }
    fs::path file() const { return dir() / "local_data.json"; }
    void put(const std::string& text) const { writeText(file(), text); }
    // Lists what lies beside the data file, which is how copies of broken files are found. The
    // order is whatever the directory iteration gives.
    std::vector<std::string> kept() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir())) {
            const std::string name = entry.path().filename().string();
            if (name != "local_data.json") {
                names.push_back(name);
            }
        }
        return names;
    }
};

// Tells whether a file was written, even with equal content: replacing it by a rename changes the
// inode, and writing in place changes the modification time.
struct FileIdentity {
    ino_t inode;
    timespec mtime;
};
FileIdentity identity(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {st.st_ino, st.st_mtim};
}

TEST(LocalData, FirstStartCreatesTheDirectoryAndTheDefaultFile) {
    Store store;
    const LocalData data = readJSON();
    EXPECT_EQ(data.last_nickname, "");
    EXPECT_TRUE(std::regex_match(data.uuid, UUID_FORM)) << data.uuid;
    EXPECT_EQ(data.last_check, 0.0);
    EXPECT_EQ(data.last_version, "0.0.0");
    EXPECT_EQ(data.last_mc_version, "0.0.0");
    // The uuid is random, so the file is compared with the one returned; this also proves that the
    // caller received the stored value.
    EXPECT_EQ(readText(store.file()), expectedFile("", data.uuid, "0.0", "0.0.0", "0.0.0"));
    EXPECT_EQ(getAppdataPath(), store.dir().string());
}

TEST(LocalData, WritesTheExactLayout) {
    LocalData data;
    data.last_nickname = "Игрок \"q\" \\ \t\x01 ✓";
    data.uuid = "u";
    data.last_version = "0.0.8";
    data.last_mc_version = "1.20.1-fabric";
    // A whole number keeps a ".0" so that it reads back as a float. 1700000000.0 becomes
    // "1.7e+09", 7 characters against 10 digits, while 1700000000.123456 is shorter written out
    // and stays so.
    const std::pair<double, std::string> checks[] = {
        {0.0, "0.0"},
        {1.0, "1.0"},
        {1700000000.0, "1.7e+09"},
        {1700000000.123456, "1700000000.123456"},
        {0.1, "0.1"},
        {1e22, "1e+22"},
        {-2.5, "-2.5"},
    };
    for (const auto& [value, text] : checks) {
        data.last_check = value;
        EXPECT_EQ(formatLocalData(data, "\n"), expectedFile("Игрок \\\"q\\\" \\\\ \\t\\u0001 ✓",
                                                            "u", text, "0.0.8", "1.20.1-fabric"));
    }
    data.last_check = 2.5;
    // The line ending passed in applies to the layout between the values; the last brace is again
    // followed by nothing.
    EXPECT_EQ(
        formatLocalData(data, "\r\n"),
        "{\r\n    \"last_nickname\": \"Игрок \\\"q\\\" \\\\ \\t\\u0001 ✓\",\r\n"
        "    \"uuid\": \"u\",\r\n    \"last_check\": 2.5,\r\n"
        "    \"last_version\": \"0.0.8\",\r\n    \"last_mc_version\": \"1.20.1-fabric\"\r\n}");
}

TEST(LocalData, ValuesRoundTripThroughTheFile) {
    Store store;
    LocalData data;
    data.last_nickname = "Alex_-1";
    data.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    data.last_check = 1712345678.901234;
    data.last_version = "0.0.8";
    data.last_mc_version = "1.20.1-forge";
    saveJSON(data);
    const LocalData back = readJSON();
    EXPECT_EQ(back.last_nickname, data.last_nickname);
    EXPECT_EQ(back.uuid, data.uuid);
    // Compared exactly, so the text must carry enough digits to restore the same double.
    EXPECT_EQ(back.last_check, data.last_check);
    EXPECT_EQ(back.last_mc_version, data.last_mc_version);
    EXPECT_FALSE(readText(store.file()).starts_with("\xEF\xBB\xBF"));
}

TEST(LocalData, AValidFileIsReadWithoutAWrite) {
    Store store;
    // An extra key and a non-version text are not the store's business.
    const std::string text =
        "{\"extra\": [1], \"last_nickname\": \"Steve\", \"uuid\": \"not-a-uuid\", "
        "\"last_check\": 5e-1, \"last_version\": \"banana\", \"last_mc_version\": \"x\"}";
    store.put(text);
    // Taken after the prepared file is in place and again after the read, so that any write by
    // readJSON in between would be noticed.
    const FileIdentity before = identity(store.file());
    const LocalData data = readJSON();
    const FileIdentity after = identity(store.file());
    EXPECT_EQ(data.last_nickname, "Steve");
    EXPECT_EQ(data.uuid, "not-a-uuid");
    EXPECT_EQ(data.last_check, 0.5);
    EXPECT_EQ(data.last_version, "banana");
    EXPECT_EQ(data.last_mc_version, "x");
    EXPECT_EQ(before.inode, after.inode);
    EXPECT_EQ(before.mtime.tv_sec, after.mtime.tv_sec);
    EXPECT_EQ(before.mtime.tv_nsec, after.mtime.tv_nsec);
    EXPECT_EQ(readText(store.file()), text);
    // The next write drops the extra key.
    saveJSON(data);
    EXPECT_EQ(readText(store.file()), expectedFile("Steve", "not-a-uuid", "0.5", "banana", "x"));
}

TEST(LocalData, BadValuesAreReplacedKeyByKeyAndWrittenBack) {
    struct Case {
        const char* name;
        const char* nickname;  // JSON text of the stored value, nullptr: key missing
        const char* check;
        std::string expectedNickname;
        std::string expectedCheck;
    };
    // The check time has to be a JSON float: the integer 1700000000 and the text "1.5" both fall
    // back to 0.0. For the nickname anything but a string becomes empty text, while the good
    // values beside it survive.
    const Case cases[] = {
        {"integer check", "\"Steve\"", "1700000000", "Steve", "0.0"},
        {"zero check", "\"Steve\"", "0.0", "Steve", "0.0"},
        {"text check", "\"Steve\"", "\"1.5\"", "Steve", "0.0"},
        {"null nickname", "null", "1.5", "", "1.5"},
        {"true nickname", "true", "1.5", "", "1.5"},
        {"number nickname", "42", "1.5", "", "1.5"},
        {"empty nickname", "\"\"", "1.5", "", "1.5"},
        {"missing nickname", nullptr, "1.5", "", "1.5"},
        {"object nickname", "{\"a\": 1}", "1.5", "", "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        std::string text = "{";
        // A null pointer leaves out the key together with its comma, so the text remains valid
        // JSON.
        if (c.nickname) {
            text += std::string("\"last_nickname\": ") + c.nickname + ", ";
        }
        text += std::string("\"uuid\": \"u-1\", \"last_check\": ") + c.check +
                ", \"last_version\": \"0.0.8\", \"last_mc_version\": \"1.20.1-\", \"x\": 1}";
        store.put(text);
        const LocalData data = readJSON();
        EXPECT_EQ(data.last_nickname, c.expectedNickname);
        EXPECT_EQ(data.uuid, "u-1");
        // Comparing the whole file shows that the repair was written back, that the good values
        // were kept and that the extra key "x" was dropped.
        EXPECT_EQ(readText(store.file()),
                  expectedFile(c.expectedNickname, "u-1", c.expectedCheck, "0.0.8", "1.20.1-"));
    }
}

TEST(LocalData, AMissingOrEmptyUuidIsGeneratedOnceAndThenKept) {
    // The casts give both list elements the same type, without which the loop's element type could
    // not be deduced. Only whether the pointer is null matters below.
    for (const char* uuid : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        Store store;
        store.put(std::string("{\"last_nickname\": \"Steve\", ") +
                  (uuid ? "\"uuid\": \"\", " : "") +
                  "\"last_check\": 2.0, \"last_version\": \"0.0.8\", \"last_mc_version\": \"1\"}");
        const LocalData first = readJSON();
        EXPECT_TRUE(std::regex_match(first.uuid, UUID_FORM)) << first.uuid;
        // The later reads can return the same value only because the first one stored it.
        EXPECT_EQ(readJSON().uuid, first.uuid);
        EXPECT_EQ(readJSON().uuid, first.uuid);
    }
}

TEST(LocalData, UuidsAreRandom) {
    EXPECT_NE(newUuid(), newUuid());
    EXPECT_TRUE(std::regex_match(newUuid(), UUID_FORM));
}

TEST(LocalData, AByteOrderMarkIsSkipped) {
    Store store;
    store.put(std::string("\xEF\xBB\xBF") + VALID);
    const LocalData data = readJSON();
    EXPECT_EQ(data.last_nickname, "Steve");
    EXPECT_EQ(data.uuid, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(data.last_check, 1700000000.25);
    // No kept copy means that the mark was skipped, not treated as damage.
    EXPECT_TRUE(store.kept().empty());
}

TEST(LocalData, AnUnusableFileIsKeptBesideBeforeTheDefaultsAreWritten) {
    // The first 60 characters end in the middle of the uuid. The array is valid JSON but not an
    // object, and \xff\xfe can never occur in UTF-8. None of these is repaired key by key, not
    // even where a uuid is still legible.
    const std::pair<const char*, std::string> cases[] = {
        {"truncated", std::string(VALID).substr(0, 60)},
        {"array", "[\"0f8fad5b-d9cb-469f-a165-70867728950e\"]"},
        {"not utf-8", "{\"last_nickname\": \"\xff\xfe\", \"uuid\": \"keep-me\"}"},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Store store;
        store.put(text);
        testing::internal::CaptureStdout();
        const LocalData data = readJSON();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::regex_match(data.uuid, UUID_FORM));
        EXPECT_EQ(readText(store.file()), expectedFile("", data.uuid, "0.0", "0.0.0", "0.0.0"));
        const auto kept = store.kept();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(kept[0].starts_with("local_data.json.broken-")) << kept[0];
        // The kept copy must hold the original bytes unchanged, so that its content can still be
        // recovered by hand.
        EXPECT_EQ(readText(store.dir() / kept[0]), text);
        EXPECT_NE(out.find(kept[0]), std::string::npos) << out;

        // A second broken file in the same second never replaces the first kept copy.
        store.put("still broken");
        readJSON();
        const auto keptAgain = store.kept();
        ASSERT_EQ(keptAgain.size(), 2u);
        // Found by the name noted earlier, since the order of the second listing is not fixed.
        EXPECT_EQ(readText(store.dir() / kept[0]), text);
    }
}

TEST(LocalData, AnUnwritableDirectoryStillGivesCompleteRecords) {
    TempDir root;
    // The data directory would have to be created inside a regular file: that always fails.
    writeText(root / "file", "x");
    ScopedEnv appdata("APPDATA", (root / "file").string());
    // The second pass shows that a failed save leaves nothing behind that would change the next
    // read.
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStdout();
        const LocalData data = readJSON();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::regex_match(data.uuid, UUID_FORM));
        EXPECT_EQ(data.last_version, "0.0.0");
        EXPECT_TRUE(out.starts_with("Err saving JSON: ")) << out;
        // One failed save gives exactly one line, so the absent file is not reported as a problem
        // of its own.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    testing::internal::CaptureStdout();
    saveJSON(LocalData{});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with("Err saving JSON: ")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
}  // namespace varnel
