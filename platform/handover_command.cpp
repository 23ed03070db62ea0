#include "platform/handover.h"

namespace varnel {

std::wstring handoverCommandLine(const std::wstring& launcher, const std::wstring& moved) {
    // A Windows path, whichever system builds the text: both separators end a folder.
    const size_t cut = moved.find_last_of(L"\\/");
    const std::wstring movedName = cut == std::wstring::npos ? moved : moved.substr(cut + 1);
    // The text after /c starts with a quote and holds more of them, so cmd strips the first and
    // the last one: the outer pair is there to be stripped, the inner quotes reach the commands.
    return L"cmd.exe /c \"rename \"" + launcher + L"\" \"" + movedName + L"\" && \"" + moved +
           L"\" --update\"";
}

}  // namespace varnel
