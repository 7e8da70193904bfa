// The one reading of `winget upgrade`'s answer, by the updater's rule and by
// the package fallback's.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>

#include "core/winget_upgrade.h"
#include "platform/sandbox/facilities.h"

using namespace quorlin;
using platform::ProcessOutcome;
using platform::ProcessResult;
using platform::sandbox::ended;

namespace quorlin {
// Lets gtest show a code as its verdict's number and its text when a comparison fails. It stands
// in quorlin, not in the unnamed namespace below, because gtest finds PrintTo by
// argument-dependent lookup.
void PrintTo(const WingetCode& c, std::ostream* os) {
    *os << "{" << static_cast<int>(c.verdict) << ", " << c.text << "}";
}
}  // namespace quorlin

namespace {

// Gives the signed form in which a process result carries the code, with the 32 bits unchanged:
// 0x8A15002B, 2316632107 unsigned, becomes -1978335189.
constexpr std::int32_t code_of(std::uint32_t hresult) { return static_cast<std::int32_t>(hresult); }

// One run and what both rules must make of it. Each rule has its own success column; the remaining
// fields are expected alike from both, so a rule may alter the judgement but not the reading.
struct ReadingCase {
    const char* title;
    ProcessResult run;
    bool updater_success;
    bool fallback_success;
    WingetCode code;
    bool said_done;
    // Set by wording on either stream. Exit code 3010 alone leaves it false, though the code's
    // text then mentions the reboot.
    bool restart_suggested;
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.title; }

class WingetUpgradeReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(WingetUpgradeReadingTest, ReadsTheRunByEachRule) {
    const auto& c = GetParam();
    const WingetUpgradeReading updater = read_winget_upgrade(c.run, kProgramUpdateRule);
    const WingetUpgradeReading fallback = read_winget_upgrade(c.run, kPackageFallbackRule);
    EXPECT_EQ(updater.success, c.updater_success);
    EXPECT_EQ(fallback.success, c.fallback_success);
    for (const auto* reading : {&updater, &fallback}) {
        EXPECT_EQ(reading->outcome, ProcessOutcome::Ended);
        EXPECT_EQ(reading->exit_code, c.run.exit_code);
        EXPECT_EQ(reading->code, c.code);
        EXPECT_EQ(reading->said_done, c.said_done);
        EXPECT_EQ(reading->restart_suggested, c.restart_suggested);
        // Both rules must hand the streams back byte for byte, so a row may hold only valid UTF-8;
        // other bytes would be replaced under one rule and make the other throw.
        EXPECT_EQ(reading->output, c.run.stdout_bytes);
        EXPECT_EQ(reading->errors, c.run.stderr_bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WingetUpgradeReadingTest,
    ::testing::Values(
        ReadingCase{"exit 0 is an upgrade", ended(0, "Successfully installed\r\n"), true, true,
                    {WingetVerdict::Current, "✅ Başarılı"}, true, false},
        ReadingCase{"3010 is an upgrade that wants a restart", ended(3010, ""), true, true,
                    {WingetVerdict::Current, "✅ Başarılı (Reboot gerekli)"}, false, false},
        ReadingCase{"no applicable update is no failure", ended(code_of(0x8A15002Bu), ""), true, true,
                    {WingetVerdict::Current, "ℹ️ Zaten güncel (0x8A15002B)"}, false, false},
        ReadingCase{"the no-update code counts for the fallback only", ended(code_of(0x8A150014u), ""), false, true,
                    {WingetVerdict::NothingDone, "ℹ️ Güncelleme yok (0x8A150014)"}, false, false},
        ReadingCase{"the already-installed code counts for the fallback only", ended(code_of(0x8A150002u), ""), false,
                    true, {WingetVerdict::NothingDone, "ℹ️ Zaten yüklü (0x8A150012)"}, false, false},
        ReadingCase{"a failed install", ended(code_of(0x8A150044u), "Installer failed with exit code: 1603\r\n", "boom"),
                    false, false, {WingetVerdict::Failed, "❌ Kurulum başarısız (0x8A150044)"}, false, false},
        ReadingCase{"the package-not-found code", ended(code_of(0x8A150005u), "", "No package found"), false, false,
                    {WingetVerdict::Failed, "❌ Paket bulunamadı (0x8A150015)"}, false, false},
        ReadingCase{"a code the table does not know", ended(1, ""), false, false,
                    {WingetVerdict::Failed, "❓ Bilinmeyen kod: 1"}, false, false},
        ReadingCase{"winget's words count for the updater only",
                    ended(1, "No installed package found matching input criteria.\r\n"), true, false,
                    {WingetVerdict::Failed, "❓ Bilinmeyen kod: 1"}, true, false},
        ReadingCase{"words beside a failing code", ended(1603, "Successfully installed\r\n"), true, false,
                    {WingetVerdict::Failed, "❓ Bilinmeyen kod: 1603"}, true, false},
        ReadingCase{"words in capitals", ended(5, "The package is ALREADY UP to date\r\n"), true, false,
                    {WingetVerdict::Failed, "❓ Bilinmeyen kod: 5"}, true, false},
        ReadingCase{"words with a capital outside ASCII", ended(5, "NO PAC\u212AAGES FOUND\r\n"), true, false,
                    {WingetVerdict::Failed, "❓ Bilinmeyen kod: 5"}, true, false},
        ReadingCase{"words on stderr count for neither", ended(1, "", "No applicable update found"), false, false,
                    {WingetVerdict::Failed, "❓ Bilinmeyen kod: 1"}, false, false},
        ReadingCase{"a restart on stdout", ended(0, "Please RESTART your computer"), true, true,
                    {WingetVerdict::Current, "✅ Başarılı"}, false, true},
        ReadingCase{"a reboot on stderr, beside a failure", ended(1, "", "Reboot pending"), false, false,
                    {WingetVerdict::Failed, "❓ Bilinmeyen kod: 1"}, false, true}),
    [](const auto& test_info) {
        // gtest takes only letters, digits and underscores in these names and wants them unique
        // within the suite, so two titles may not differ in punctuation alone. "exit 0 is an
        // upgrade" becomes exit_0_is_an_upgrade.
        std::string name;
        for (const char* p = test_info.param.title; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// A code may arrive as the positive value of its 32 bits. 2316632107 is 0x8A15002B and gets the
// same answer as the signed form; 2316632085 is reported as unknown, and its text gives the signed
// number -1978335211.
TEST(WingetUpgradeCode, ReadsCodesHandedOverUnsigned) {
    EXPECT_EQ(winget_upgrade_code(2316632107LL), (WingetCode{WingetVerdict::Current, "ℹ️ Zaten güncel (0x8A15002B)"}));
    EXPECT_EQ(winget_upgrade_code(2316632085LL), (WingetCode{WingetVerdict::Failed, "❓ Bilinmeyen kod: -1978335211"}));
    EXPECT_EQ(winget_upgrade_code(-1), (WingetCode{WingetVerdict::Failed, "❓ Bilinmeyen kod: -1"}));
}

// Exit code 1 has the verdict Failed, so success here rests on finding the words beside a stray
// byte.
TEST(WingetUpgradeBytes, TheUpdaterReplacesWhatIsNotUtf8AndStillReadsTheWords) {
    const auto reading = read_winget_upgrade(ended(1, "No newer package \xff\r\n", "bad \xfe byte"), kProgramUpdateRule);
    EXPECT_TRUE(reading.success);
    EXPECT_EQ(reading.output, "No newer package \uFFFD\r\n");
    EXPECT_EQ(reading.errors, "bad \uFFFD byte");
    EXPECT_EQ(winget_lowered("DOWNLOADING \xff", kProgramUpdateRule.bytes), "downloading \uFFFD");
}

// Exit code 0 does not help: one stray byte in either stream makes the fallback's reading throw,
// so a caller gets an exception here and not a reading with success false.
TEST(WingetUpgradeBytes, TheFallbackRefusesWhatIsNotUtf8) {
    EXPECT_THROW(read_winget_upgrade(ended(0, "bad \xff byte"), kPackageFallbackRule), std::runtime_error);
    EXPECT_THROW(read_winget_upgrade(ended(0, "fine", "bad \xff byte"), kPackageFallbackRule), std::runtime_error);
    // Text outside ASCII that is UTF-8 is read as it is.
    EXPECT_EQ(read_winget_upgrade(ended(0, "Başarıyla yüklendi"), kPackageFallbackRule).output, "Başarıyla yüklendi");
}

TEST(WingetUpgradeTimeOut, IsNoSuccessWhateverWasPrintedAndKeepsTheOutput) {
    ProcessResult run;
    run.outcome = ProcessOutcome::TimedOut;
    run.stdout_bytes = "Successfully installed\r\nDownloading \xff";
    run.stderr_bytes = "\xff";  // a time-out's errors are not read, so not refused either

    auto reading = read_winget_upgrade(run, kProgramUpdateRule);
    EXPECT_EQ(reading.outcome, ProcessOutcome::TimedOut);
    EXPECT_FALSE(reading.success);
    EXPECT_EQ(reading.output, "Successfully installed\r\nDownloading \uFFFD");
    EXPECT_EQ(reading.errors, "");

    // The stray byte leaves stdout here because the fallback rule refuses such text. stderr keeps
    // its \xff, so a reading that did look at the errors would throw and fail the test.
    run.stdout_bytes = "Successfully installed\r\nDownloading";
    reading = read_winget_upgrade(run, kPackageFallbackRule);
    EXPECT_EQ(reading.outcome, ProcessOutcome::TimedOut);
    EXPECT_FALSE(reading.success);
    EXPECT_EQ(reading.output, "Successfully installed\r\nDownloading");
    EXPECT_EQ(reading.errors, "");
}

TEST(WingetUpgradeRun, ThatNeverRanToItsEndIsNoSuccessAndNothingIsRead) {
    // A result that did not end keeps exit code 0: it must not read as one.
    ProcessResult stopped = platform::sandbox::stopped();
    // These words would satisfy the updater in an ended run, so the empty output expected below
    // shows that stdout was left unread.
    stopped.stdout_bytes = "Successfully installed\r\n";
    const ProcessResult runs[] = {platform::sandbox::not_found("winget"), platform::sandbox::access_denied("winget"),
                                  stopped};
    for (const auto& run : runs) {
        for (const auto& rule : {kProgramUpdateRule, kPackageFallbackRule}) {
            const auto reading = read_winget_upgrade(run, rule);
            EXPECT_EQ(reading.outcome, run.outcome);
            EXPECT_FALSE(reading.success);
            EXPECT_EQ(reading.output, "");
        }
    }
}

}  // namespace
