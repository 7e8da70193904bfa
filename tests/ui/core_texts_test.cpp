// The core's English texts as the window shows them: in the user's language
// where the catalogue knows them, with what they quote kept.

#include <gtest/gtest.h>

#include <filesystem>

#include "ui/core_texts.h"
#include "window_fixture.h"

namespace quorlin::test {
namespace {

TEST(UserText, KnownTextsSpeakTheUsersLanguageAndKeepWhatTheyQuote) {
    ScopedHome home;
    LocaleGuard guard;
    use_shipped_locales(home.path() / "app");
    const struct {
        const char* english;
        const char* turkish;
    } rows[] = {
        {"winget not found", "winget bulunamadı"},
        {"winget failed with exit code 0x8A150011", "winget 0x8A150011 çıkış koduyla başarısız oldu"},
        {"Windows Update search failed: [WinError 5] Access is denied",
         "Windows Update araması başarısız oldu: [WinError 5] Access is denied"},
        {"its identifier is cut short in winget's listing (Texnomic.SecureDNS-Termin…) and no installed package has "
         "one that begins so",
         "winget listesinde tanımlayıcısı kısaltılmış (Texnomic.SecureDNS-Termin…) ve böyle başlayan bir "
         "tanımlayıcıya sahip yüklü paket yok"},
        {"Before disabling startup items", "Başlangıç öğeleri devre dışı bırakılmadan önce"},
        {"the saved copy is gone", "kaydedilen kopya artık yok"},
        // What the scanner names and describes; a symbol in front stays.
        {"🗑️ Recycle Bin", "🗑️ Geri Dönüşüm Kutusu"},
        {"Chrome Cache", "Chrome önbelleği"},
        {"16 files | 8.55 MB", "16 dosya | 8.55 MB"},
        {"5 items | 16.03 MB", "5 öğe | 16.03 MB"},
        {"Current User | \"C:\\Apps\\Chat.exe\" --tray | x", "Geçerli Kullanıcı | \"C:\\Apps\\Chat.exe\" --tray | x"},
        {"Cookies and more", "Cookies and more"},
        {"files | 8 MB", "files | 8 MB"},
        // The system's own words, and near misses of known texts, stay as they are.
        {"[Errno 13] Permission denied: C:\\x", "[Errno 13] Permission denied: C:\\x"},
        {"winget not found!", "winget not found!"},
        {"winget failed with exit code ", "winget failed with exit code "},
        {"", ""},
    };
    for (const char* language : {"en", "tr"}) {
        ASSERT_TRUE(set_language(language));
        for (const auto& row : rows) {
            const QString shown = ui::user_text(row.english);
            EXPECT_EQ(shown.toStdString(), std::string(language) == "en" ? row.english : row.turkish)
                << language << ": " << row.english;
        }
    }
}

}  // namespace
}  // namespace quorlin::test
