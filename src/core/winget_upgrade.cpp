/*
 * Turns one finished winget upgrade run into a verdict. The exit code is looked up in a fixed
 * table, stdout is searched for known phrases, and the caller's rule says how much each counts and
 * how undecodable bytes are treated. Nothing here keeps state between calls, so the helpers can be
 * used on their own, as the updater does for single progress lines.
 */
#include "core/winget_upgrade.h"

#include <QString>
#include <array>

namespace quorlin {

namespace {

struct CodeRow {
    std::int32_t code;
    WingetVerdict verdict;
    const char* text;
};

// These codes have the top bit set and do not fit a signed 32-bit value as written; the cast wraps
// them to the negative number the lookup compares with.
constexpr std::int32_t winget_code(std::uint32_t hresult) { return static_cast<std::int32_t>(hresult); }

// Two texts name another code than the one they answer; that is how the table
// has always read, and the fallback's callers match on the text.
constexpr std::array<CodeRow, 8> kCodes = {{
    {0, WingetVerdict::Current, "✅ Başarılı"},
    {3010, WingetVerdict::Current, "✅ Başarılı (Reboot gerekli)"},
    {winget_code(0x8A15002Bu), WingetVerdict::Current, "ℹ️ Zaten güncel (0x8A15002B)"},
    {winget_code(0x8A150014u), WingetVerdict::NothingDone, "ℹ️ Güncelleme yok (0x8A150014)"},
    {winget_code(0x8A150002u), WingetVerdict::NothingDone, "ℹ️ Zaten yüklü (0x8A150012)"},
    {winget_code(0x8A150005u), WingetVerdict::Failed, "❌ Paket bulunamadı (0x8A150015)"},
    {winget_code(0x8A150044u), WingetVerdict::Failed, "❌ Kurulum başarısız (0x8A150044)"},
    {winget_code(0x8A150031u), WingetVerdict::Failed, "❌ İndirme başarısız (0x8A150031)"},
}};

// winget's words for an upgrade that is done or not needed, lower-cased.
constexpr std::array<std::string_view, 6> kDonePhrases = {
    "no applicable update found", "no newer package",     "already up",
    "successfully installed",     "no installed package", "no packages found",
};

// Brings both spellings of a code together: 2316632107 (0x8A15002B) becomes -1978335189, while
// 3010 and values already negative pass unchanged.
std::int64_t as_signed32(std::int64_t code) { return code > 2147483647LL ? code - 4294967296LL : code; }

// Goes through QString because lowering byte by byte would miss letters outside ASCII.
std::string lowered(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

WingetCode winget_upgrade_code(std::int64_t code) {
    const std::int64_t signed_code = as_signed32(code);
    for (const auto& row : kCodes)
        if (row.code == signed_code) return {row.verdict, row.text};
    // An unlisted code is a failure, and its text shows the signed number, not the hexadecimal
    // form.
    return {WingetVerdict::Failed, "❓ Bilinmeyen kod: " + std::to_string(signed_code)};
}

bool counts_as_success(const WingetCode& code, const WingetUpgradeRule& rule) {
    switch (code.verdict) {
        case WingetVerdict::Current: return true;
        case WingetVerdict::NothingDone: return rule.nothing_done == WingetNothingDone::Success;
        case WingetVerdict::Failed: return false;
    }
    // Reached only by a value outside the enum, which counts as no success.
    return false;
}

std::string winget_text(const std::string& bytes, WingetBytes rule) {
    return rule == WingetBytes::Replace ? platform::decode_utf8_replace(bytes) : platform::decode_utf8_strict(bytes);
}

std::string winget_lowered(const std::string& bytes, WingetBytes rule) { return lowered(winget_text(bytes, rule)); }

bool winget_speaks_of_restart(std::string_view text) {
    const std::string words = lowered(std::string(text));
    return contains(words, "reboot") || contains(words, "restart");
}

// Starts from a reading whose success is false and fills in only what the outcome allows, so every
// early return is a non-success.
WingetUpgradeReading read_winget_upgrade(const platform::ProcessResult& result, const WingetUpgradeRule& rule) {
    WingetUpgradeReading reading;
    reading.outcome = result.outcome;
    if (result.outcome == platform::ProcessOutcome::TimedOut) {
        reading.output = winget_text(result.stdout_bytes, rule.bytes);
        return reading;
    }
    if (result.outcome != platform::ProcessOutcome::Ended) return reading;

    reading.exit_code = result.exit_code;
    // Decoding comes before the code is looked at, so under Refuse a bad byte throws even when the
    // exit code was 0.
    reading.output = winget_text(result.stdout_bytes, rule.bytes);
    reading.errors = winget_text(result.stderr_bytes, rule.bytes);
    reading.code = winget_upgrade_code(result.exit_code);
    const std::string output = lowered(reading.output);
    // Searches stdout only; a phrase on stderr does not count.
    for (const auto phrase : kDonePhrases) reading.said_done = reading.said_done || contains(output, phrase);
    reading.restart_suggested = winget_speaks_of_restart(reading.output + reading.errors);
    // Either way is enough. Exit code 1 with "Successfully installed" on stdout succeeds under
    // kProgramUpdateRule but fails under kPackageFallbackRule, which ignores the words.
    reading.success =
        counts_as_success(reading.code, rule) || (rule.words == WingetWords::Count && reading.said_done);
    return reading;
}

}  // namespace quorlin
