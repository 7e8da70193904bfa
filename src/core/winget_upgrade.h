#pragma once
// What one `winget upgrade --id <id> --exact` run answered, read in one place
// for its two callers: the updater (core/updater) and the package fallback
// (toolkit/package_upgrader). Each brings a rule; the rules stand below side
// by side. Where the callers differ, and why:
//
// - Time limit: each caller's own, named in its texts (240 s in the
//   updater's log, 5 minutes in the fallback's result). A time-out is never a
//   success, whatever winget had printed by then.
// - Bytes that are not UTF-8 (winget writes UTF-8; an installer's own text may
//   not be): the updater replaces them, since it only looks for words and logs
//   the rest, and a stray byte must not turn a finished upgrade into a
//   failure; the fallback hands the output back in its result and refuses text
//   it cannot read, as it does for every tool it runs.
// - winget's words on stdout ("No applicable update found", "Successfully
//   installed"...): count for the updater, whose identifier comes from
//   winget's own listing, so "no installed package" means the program went
//   since the scan and nothing is left to do; not for the fallback, whose
//   identifier may be a guess: there a "no package" answer must fail, so that
//   it searches by name and tries the next tool.
// - The two codes the table reads as "nothing done" (0x8A150014 "no
//   update", 0x8A150002 "already installed"): success for the fallback, whose
//   callers match on those texts; not for the updater, which takes only the
//   codes that say the package is at its newest and otherwise winget's words.
// - The command lines are the callers' own: the fallback also asks for no
//   prompts and machine scope.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace quorlin {

// What an exit code of `winget upgrade` says about the package.
enum class WingetVerdict {
    Current,      // upgraded (0, 3010: restart required) or nothing newer applies (0x8A15002B)
    NothingDone,  // 0x8A150014 and 0x8A150002, as the table reads them
    Failed,       // a failure the table names, or a code it does not know
};

struct WingetCode {
    WingetVerdict verdict = WingetVerdict::Failed;
    std::string text;  // "✅ Başarılı", ..., "❓ Bilinmeyen kod: <code>"

    bool operator==(const WingetCode&) const = default;
};

// The code as a signed 32-bit value (Windows hands it over either way) looked
// up in the table of winget's codes.
WingetCode winget_upgrade_code(std::int64_t code);

// Bytes winget wrote that are not UTF-8: replaced by U+FFFD, or refused with
// std::runtime_error.
enum class WingetBytes { Replace, Refuse };
enum class WingetWords { Count, Ignore };
enum class WingetNothingDone { Success, Failure };

struct WingetUpgradeRule {
    std::chrono::seconds time_limit;
    WingetBytes bytes;
    WingetWords words;
    WingetNothingDone nothing_done;
};

// The updater's rule and the package fallback's; why they differ is told at the
// top of this file.
inline constexpr WingetUpgradeRule kProgramUpdateRule{std::chrono::seconds(240), WingetBytes::Replace,
                                                      WingetWords::Count, WingetNothingDone::Failure};
inline constexpr WingetUpgradeRule kPackageFallbackRule{std::chrono::minutes(5), WingetBytes::Refuse,
                                                        WingetWords::Ignore, WingetNothingDone::Success};

// Whether `rule` takes `code` alone, without winget's words, as a success.
bool counts_as_success(const WingetCode& code, const WingetUpgradeRule& rule);

// winget's bytes as text, and lower-cased in any script (a few capitals
// outside ASCII lower into it, the Kelvin sign to k), as the rule reads them.
std::string winget_text(const std::string& bytes, WingetBytes rule);
std::string winget_lowered(const std::string& bytes, WingetBytes rule);

// Whether `text` speaks of a reboot or restart, in any letter case.
bool winget_speaks_of_restart(std::string_view text);

struct WingetUpgradeReading {
    platform::ProcessOutcome outcome = platform::ProcessOutcome::StartFailed;
    std::int32_t exit_code = 0;  // when it ended
    std::string output;          // stdout when it ended or timed out (what it wrote until then)
    std::string errors;          // stderr when it ended
    WingetCode code;             // when it ended
    bool said_done = false;      // stdout holds a phrase of winget's that the upgrade is done or not needed
    bool restart_suggested = false;  // stdout or stderr speaks of a reboot or restart
    bool success = false;        // by the rule; never unless it ended
};

// Reads one run by `rule`. Nothing is decoded for a run that did not start or
// was stopped. Throws std::runtime_error where the rule refuses a byte.
WingetUpgradeReading read_winget_upgrade(const platform::ProcessResult& result, const WingetUpgradeRule& rule);

}  // namespace quorlin
