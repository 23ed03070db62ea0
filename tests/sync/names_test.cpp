/*
 * Tables pin down three rules for names: which names from the server may be used as an entry,
 * under which name a local file is compared, and how the "{USER}" prefix is added and removed.
 */
#include "sync/names.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

// One trailing slash is allowed, as it marks a folder, but a second one is not. Backslashes,
// colons and names of the temporary-file form are refused.
TEST(PlainEntryName, KeepsOnlySingleNamesFromTheServer) {
    struct Case {
        std::string name;
        bool plain;
    };
    // The row with the zero byte passes its length, because a string built from the bare literal
    // would end at "a" and be accepted.
    const Case cases[] = {
        {"a.jar", true},
        {"shaders/", true},
        {"my mod.jar", true},
        {"ёлка.zip", true},
        {".hidden", true},
        {"...", true},
        {"", false},
        {"/", false},
        {".", false},
        {"./", false},
        {"..", false},
        {"../", false},
        {"../x", false},
        {"a/b", false},
        {"a//", false},
        {"/etc", false},
        {"a\\b", false},
        {"..\\x", false},
        {"C:x", false},
        {"x:stream", false},
        {std::string("a\0b", 3), false},
        {".a.jar.varnel-part-0123456789ab", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPlainEntryName(c.name), c.plain) << c.name;
    }
}

// A file name holding ".txt" anywhere loses its last extension, so "a.txt.zip" becomes "a.txt" and
// "b.txtx" becomes "b". Case matters, leading dots start no extension, and folder names stay
// whole.
TEST(ComparisonName, CompanionTextFilesStandForTheirBaseName) {
    const std::pair<std::string, std::string> cases[] = {
        {"notes.txt", "notes"},
        {"a.b.txt", "a.b"},
        {"a.txt.zip", "a.txt"},
        {"b.txtx", "b"},
        {"a..txt", "a."},
        {".txt", ".txt"},
        {"readme.TXT", "readme.TXT"},
        {"x.txt/", "x.txt/"},
        {"plain.zip", "plain.zip"},
        {"..txt", "..txt"},
        {"{USER}n.txt", "{USER}n"},
    };
    for (const auto& [name, compared] : cases) {
        EXPECT_EQ(comparisonName(name), compared) << name;
    }
}

// One prefix is taken off, then a final ".txt". Unlike comparisonName, "a.txt.zip" stays whole
// here, and "{USER}.txt" leaves an empty name.
TEST(OverlayNames, PrefixIsAddedAndTakenOff) {
    EXPECT_EQ(addPrefix("pack.zip"), "{USER}pack.zip");
    EXPECT_EQ(addPrefix(""), "{USER}");
    const std::pair<std::string, std::string> cases[] = {
        {"{USER}pack.zip", "pack.zip"},
        {"{USER}notes.txt", "notes"},
        {"{USER}a.b.txt", "a.b"},
        {"{USER}a.txt.zip", "a.txt.zip"},
        {"{USER}x.TXT", "x.TXT"},
        {"{USER}.hidden.txt", ".hidden"},
        {"{USER}.txt", ""},
        {"{USER}{USER}a", "{USER}a"},
        {"{user}x", "{user}x"},
        {"x{USER}", "x{USER}"},
        {"{USER}..txt", "."},
        {"..txt", "..txt"},
    };
    for (const auto& [name, source] : cases) {
        EXPECT_EQ(rmPrefixNTxt(name), source) << name;
    }
}

}  // namespace
}  // namespace varnel
