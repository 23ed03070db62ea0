/*
 * Checks that an update's installer is started only when its Ed25519 signature verifies, and that
 * update leftovers are cleared from the data directory. The fixture points APPDATA at a temporary
 * root, and a shell script signed with a key made for the run stands in for the installer. The
 * public half of the key reaches updateLauncher2Step through VARNEL_UPDATE_PUBKEY, so script,
 * signature and variable must all be in place before the call. A script that runs leaves a record
 * of its arguments, which the tests look for afterwards.
 */
#include "app/update_completion.h"

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varnel {
namespace {

using test::readText;
using test::ScopedEnv;
using test::TempDir;
using test::writeText;

// A fresh Ed25519 key pair that signs like the release tooling does.
class SigningKey {
  public:
    SigningKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
    }
    ~SigningKey() { EVP_PKEY_free(key_); }

    // Turns the 32 raw key bytes into 64 lowercase hex digits, high nibble first: the byte 0xaf
    // becomes "af".
    std::string publicHex() const {
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_, raw, &size);
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (size_t i = 0; i < size; ++i) {
            hex += digits[raw[i] >> 4];
            hex += digits[raw[i] & 15];
        }
        return hex;
    }
    std::string sign(const std::string& data) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // The digest argument stays null because Ed25519 does its own hashing. It also signs the
        // whole message in one EVP_DigestSign call, not in update steps.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        // An Ed25519 signature is exactly 64 bytes. size goes in as the buffer's capacity and
        // comes back as the length written.
        std::string signature(64, '\0');
        size_t size = signature.size();
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        return signature;
    }

  private:
    EVP_PKEY* key_ = nullptr;
};

// True while any process runs with text in its command line.
bool processMentions(const std::string& text) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Process directories have purely numeric names, so entries such as "self" or "meminfo"
        // are passed over.
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process that ends after it was listed reads as an empty string, which matches no
        // non-empty text. NUL bytes separate the arguments, so text has to lie within a single one
        // to be found.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Members initialise in declaration order: root comes first because appdata and dir are built from
// its path, and installer and record follow dir.
struct UpdateFixture : testing::Test {
    // Spaces and shell characters in the data directory must not change what runs.
    TempDir root{" with space $(touch pwned) `touch pwned2`;& 'q"};
    ScopedEnv appdata{"APPDATA", root.path().string()};
    fs::path dir = root.path() / ".varnel_launcher";
    fs::path installer = dir / "Varnel_Launcher_Setup.exe";
    fs::path record = dir / "installer-argv";
    SigningKey key;

    // Returns the exact bytes written, so that a test can sign the same content that lies on disk.
    std::string writeInstaller() {
        // Records its arguments, publishing them with a rename so they are read whole.
        const std::string script =
            "#!/bin/sh\n"
            "d=\"$(dirname \"$0\")\"\n"
            "printf '%s\\n' \"$@\" > \"$d/installer-argv.tmp\"\n"
            "mv \"$d/installer-argv.tmp\" \"$d/installer-argv\"\n";
        writeText(installer, script);
        // A newly written file normally lacks the execute bit, without which the script could not
        // be started.
        fs::permissions(installer, fs::perms::owner_all);
        return script;
    }
    void writeSignature(const std::string& signature) {
        writeText(dir / "Varnel_Launcher_Setup.exe.sig", signature);
    }
    // Once updateLauncher2Step has returned, a started installer either still runs or has
    // already published its record, so "nothing started" can be checked without waiting.
    bool installerStarted() { return processMentions(installer.string()) || fs::exists(record); }
};

TEST_F(UpdateFixture, ASignedInstallerIsStartedWithTheTwoSwitches) {
    const std::string script = writeInstaller();
    writeSignature(key.sign(script));
    ScopedEnv pub("VARNEL_UPDATE_PUBKEY", key.publicHex());

    updateLauncher2Step();

    // The script may still be running when the call returns, so its record is polled for. The 20 s
    // limit turns a script that never ran into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The script prints one argument per line, so this also proves there were exactly two. The
    // quotes around !desktopicon are part of the second argument.
    EXPECT_EQ(readText(record), "/silent\n/TASKS=\"!desktopicon\"\n");
    // A shell that expanded the path would have run the touch commands in it, leaving these files
    // in the working directory or the data directory.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
}

TEST_F(UpdateFixture, AnUntrustedInstallerIsNeverStarted) {
    const std::string script = writeInstaller();
    struct Case {
        const char* name;
        std::string signature;  // empty: no signature file
        std::string publicKey;
        bool tamper;
    };
    SigningKey other;
    const Case cases[] = {
        {"no signature", "", key.publicHex(), false},
        {"tampered installer", key.sign(script), key.publicHex(), true},
        {"signed by another key", other.sign(script), key.publicHex(), false},
        {"no key configured", key.sign(script), "", false},
        {"garbage signature", std::string(64, 'x'), key.publicHex(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an intact script and no signature, otherwise the line appended by
        // the tampered case would carry over into the cases after it.
        writeInstaller();
        fs::remove(dir / "Varnel_Launcher_Setup.exe.sig");
        if (!c.signature.empty()) {
            writeSignature(c.signature);
        }
        if (c.tamper) {
            // Appended after script was signed, so the signature is genuine but covers only the
            // shorter, earlier content.
            std::ofstream(installer, std::ios::app) << "touch \"$d/evil\"\n";
        }
        ScopedEnv pub("VARNEL_UPDATE_PUBKEY", c.publicKey);
        updateLauncher2Step();
        EXPECT_FALSE(installerStarted());
    }
}

TEST_F(UpdateFixture, AMissingInstallerIsNoError) {
    ScopedEnv pub("VARNEL_UPDATE_PUBKEY", key.publicHex());
    updateLauncher2Step();
    // The data directory was never made in this test, and the call must not create it as a side
    // effect.
    EXPECT_FALSE(fs::exists(dir));
}

// Three of the six names are update leftovers and go, as does the temporary file. The name ending
// in ".exe.old" stays, which shows that a shared prefix is not enough to be deleted.
TEST(RemoveTempFiles, DeletesTheUpdateLeftoversOnly) {
    TempDir root;
    ScopedEnv appdata("APPDATA", root.path().string());
    const fs::path dir = root.path() / ".varnel_launcher";
    for (const char* name :
         {"Varnel_Launcher_Setup.exe", "Old_Varnel_Launcher.exe", "Varnel_Launcher_Setup.exe.sig",
          "Varnel_Launcher.exe", "local_data.json", "Varnel_Launcher_Setup.exe.old"}) {
        writeText(dir / name, name);
    }
    // What a write killed half-way leaves behind.
    writeText(temporaryPathFor(dir / "local_data.json"), "{\"last_nick");
    removeTempFiles();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) {
        left.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted bytewise: "." comes before "_", and
    // capitals come before the lowercase "local_data.json".
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Varnel_Launcher.exe",
                                              "Varnel_Launcher_Setup.exe.old", "local_data.json"}));

    // Nothing left to remove, and no data directory at all: both quietly do nothing.
    removeTempFiles();
    fs::remove_all(dir);
    removeTempFiles();
    EXPECT_FALSE(fs::exists(dir));
}

TEST(RemoveTempFiles, ALeftoverThatCannotBeDeletedDoesNotStopTheRest) {
    TempDir root;
    ScopedEnv appdata("APPDATA", root.path().string());
    const fs::path dir = root.path() / ".varnel_launcher";
    // A non-empty folder under the installer's name cannot be removed as a file.
    writeText(dir / "Varnel_Launcher_Setup.exe" / "inside", "x");
    writeText(dir / "Old_Varnel_Launcher.exe", "old");
    removeTempFiles();
    EXPECT_TRUE(fs::exists(dir / "Varnel_Launcher_Setup.exe" / "inside"));
    EXPECT_FALSE(fs::exists(dir / "Old_Varnel_Launcher.exe"));
}

}  // namespace
}  // namespace varnel
