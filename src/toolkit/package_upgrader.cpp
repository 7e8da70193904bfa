// Upgrading one package through winget, Chocolatey and Scoop in turn.

#include <QString>
#include <QStringList>
#include <stdexcept>

#include "toolkit/package_manager.h"
#include "core/winget_upgrade.h"
#include "platform/text.h"
#include "platform/winget_table.h"
#include "utils/logging.h"

namespace quorlin {

namespace {

// The fallback's time-out text names the rule's limit.
static_assert(kPackageFallbackRule.time_limit == std::chrono::minutes(5));

// What an exit code means to the fallback; only the output speaks of a
// restart, code 3010 alone does not.
WingetExitReading exit_reading(bool success, const WingetCode& code, bool restart_suggested) {
    // The message starts as the code's own text and gains the suffix only with the flag, so the
    // text shown and the flag kept in the result agree.
    WingetExitReading reading{success, code.text, restart_suggested};
    if (restart_suggested) reading.message += " (⚠️ Reboot önerilir)";
    return reading;
}

// Unicode lower-casing: program names are compared case-insensitively in any script.
QString lowered(const std::string& text) { return QString::fromStdString(text).toLower(); }

// Lines as the tools' text is split: at LF, CR LF, lone CR and the other line breaks.
QStringList lines_of(const std::string& text) {
    QStringList lines;
    // Each view is copied into its own QString, so the returned list stays valid after the text it
    // was cut from is gone.
    for (const std::string_view line : platform::split_lines(text))
        lines.push_back(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    return lines;
}

// Runs of blanks and tabs collapse to one space first, so a padded table row such as "a    1.0"
// gives "a" and "1.0". A blank line gives an empty list, so callers test the size before they
// index.
QStringList words_of(const QString& line) { return line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// An identifier goes to the tool as one argument; one that starts like an
// option (or holds blanks or control characters) could change what the
// command does, so it is refused. Search results are outside text too.
void check_identifier(const std::string& id) {
    if (id.empty()) throw std::invalid_argument("empty package identifier");
    // A shortened identifier does not name the package, least of all for winget, which is asked
    // for an exact match here.
    if (platform::is_cut_winget_value(id))
        throw std::invalid_argument("package identifier cut short in winget's listing: " + id);
    if (id.front() == '-') throw std::invalid_argument("package identifier looks like an option: " + id);
    // The bytes are read as unsigned because UTF-8 bytes above 0x7F would be negative where char
    // is signed. 0xC3 would then be -61, fall under 0x20, and every non-ASCII identifier would be
    // refused.
    for (const unsigned char c : id)
        if (c <= 0x20 || c == 0x7F) throw std::invalid_argument("package identifier holds blanks or control characters: " + id);
}

// Looser than the identifier check in one point: a space (0x20) passes, since program names may
// have several words. "Foo Bar" can be searched for but is refused as an identifier.
void check_search_name(const std::string& name) {
    if (name.empty()) throw std::invalid_argument("empty program name");
    if (name.front() == '-') throw std::invalid_argument("program name looks like an option: " + name);
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F) throw std::invalid_argument("program name holds control characters");
}

// The first argument is the program to run. A time-out or failed start is read from the result's
// outcome, so callers look at that before they use the exit code or the output.
platform::ProcessResult run_program(platform::Machine& machine, std::vector<std::string> arguments,
                                    std::chrono::seconds time_limit) {
    platform::ProcessRequest request;
    request.arguments = std::move(arguments);
    request.time_limit = time_limit;
    return machine.processes().run(request);
}

// Turns every outcome except a normal end into an exception, with the run's own error text when
// there is one. A caller that words a time-out or a missing program itself must test for it before
// calling this.
void check_ended(const platform::ProcessResult& r) {
    if (r.outcome != platform::ProcessOutcome::Ended)
        throw std::runtime_error(r.error.empty() ? std::string("the program did not run to its end") : r.error);
}

// The exit code is not looked at: a search that ended with a non-zero code still has its standard
// output read, and the callers decide by what they find in it.
std::string ended_or_throw(platform::Machine& machine, const platform::ProcessResult& r) {
    check_ended(r);
    return machine.decode_ansi(r.stdout_bytes);
}

// A failure from before or outside the attempts: manager and attempts stay absent, which tells it
// apart from a fallback that ran through its tools and failed.
UpgradeResult refusal(const char* error) {
    UpgradeResult r;
    r.error = error;
    return r;
}

}  // namespace

// The code alone decides success and the text; the output only adds the restart hint.
// _upgrade_winget builds its reading with the same helper, so both word their messages alike.
WingetExitReading PackageManager::_interpret_winget_exit_code(std::int64_t code, const std::string& output) {
    const WingetCode meaning = winget_upgrade_code(code);
    return exit_reading(counts_as_success(meaning, kPackageFallbackRule), meaning, winget_speaks_of_restart(output));
}

// Tries the available managers in order and returns the first success, with the failed attempts
// before it. Failures come back as results: one manager's error is recorded and the next manager
// runs, while an error outside the loop's own handler becomes a refusal.
UpgradeResult PackageManager::upgrade_package(const std::string& package_id, const std::string& package_name,
                                              const UpgradeProgressCallback& progress_callback) {
    try {
        if (!is_windows) return refusal("Package managers only work on Windows");
        if (available_managers.empty()) return refusal("No package managers available");

        // A failing callback never stops the upgrade.
        auto report = [&](const char* stage, const std::string& manager, int percent) {
            if (!progress_callback) return;
            try {
                progress_callback(UpgradeProgress{stage, package_name, manager, percent});
            } catch (...) {
                logger().debug("Progress callback error: " + current_error_text());
            }
        };

        report("searching", preferred_manager.value_or("unknown"), 10);
        std::vector<UpgradeAttempt> attempts;
        // The loop runs over a copy because the list is a public member and the progress callback
        // runs foreign code. The reference to the current manager stays valid even if that code
        // changes the list.
        const std::vector<std::string> managers = available_managers;
        for (std::size_t i = 0; i < managers.size(); ++i) {
            const std::string& manager = managers[i];
            logger().info("Attempting upgrade with " + manager + ": " + package_name);
            // The percentage follows the position in the list, not the tool: with three managers
            // they report 30, 50 and 70, but Scoop reports 30 when it is the only one.
            report("downloading", manager, 30 + 20 * static_cast<int>(i));
            // Catching inside the loop keeps one manager's exception from ending the fallback; it
            // becomes a failed attempt and the loop goes on.
            try {
                UpgradeResult result;
                if (manager == "winget") {
                    // The given identifier goes to winget first, and the name is searched only
                    // after a failure. A found identifier equal to the given one is not retried,
                    // as that would repeat the same command. A retry replaces the first result, so
                    // winget adds one attempt either way.
                    result = _upgrade_winget(package_id, package_name);
                    if (!result.success) {
                        const auto found = _search_winget(package_name);
                        if (found && !found->empty() && *found != package_id) result = _upgrade_winget(*found, package_name);
                    }
                } else if (manager == "chocolatey") {
                    // Unlike winget, this searches by name before upgrading. The given identifier
                    // is used when the search fails or yields nothing, so a search error does not
                    // cost the attempt.
                    const auto found = _search_chocolatey(package_name);
                    result = _upgrade_chocolatey(found && !found->empty() ? *found : package_id, package_name);
                } else if (manager == "scoop") {
                    const auto found = _search_scoop(package_name);
                    result = _upgrade_scoop(found && !found->empty() ? *found : package_id, package_name);
                } else {
                    // Caught by the handler at the end of this loop pass, so an unknown name in
                    // the list counts as a failed attempt and the next manager still gets its
                    // turn.
                    throw std::runtime_error("unknown package manager: " + manager);
                }
                // Recorded before success is tested, so the attempts of a successful result end
                // with the manager that did the upgrade.
                attempts.push_back({manager, result.success, result.error});
                if (result.success) {
                    logger().info("✅ Successfully upgraded " + package_name + " using " + manager);
                    report("complete", manager, 100);
                    result.attempts = attempts;
                    return result;
                }
                logger().warning("❌ Failed with " + manager + ": " + result.error.value_or("Unknown error"));
            } catch (...) {
                const std::string error = current_error_text();
                logger().error("Exception with " + manager + ": " + error);
                attempts.push_back({manager, false, error});
            }
        }

        logger().error("❌ All package managers failed to upgrade " + package_name);
        report("failed", "all", 0);
        // The summary names no manager and carries no exit code; the reason each tool gave is in
        // the attempts.
        UpgradeResult failed;
        failed.error = "All package managers failed";
        failed.attempts = attempts;
        failed.package_name = package_name;
        return failed;
    } catch (...) {
        const std::string error = current_error_text();
        logger().error("Package upgrade failed: " + error);
        // The refusal copies the text into its result, so the pointer into this local string is
        // needed only during the call.
        return refusal(error.c_str());
    }
}

// Runs one winget upgrade and maps its outcome to a result. A failure to start, a time-out and an
// ended run are handled in that order, since only the last has an exit code to interpret.
UpgradeResult PackageManager::_upgrade_winget(const std::string& package_id, const std::string& package_name) {
    logger().info("Running winget upgrade for " + package_name + "...");
    UpgradeResult result;
    result.manager = "winget";
    try {
        check_identifier(package_id);
        // No one is there to answer a question: the agreement switches and --disable-interactivity
        // keep winget from waiting for input until the time limit. With --exact the whole
        // identifier has to match, not a part of it.
        const auto r = run_program(machine_,
                                   {"winget", "upgrade", "--id", package_id, "--exact", "--accept-package-agreements",
                                    "--accept-source-agreements", "--silent", "--disable-interactivity", "--force",
                                    "--scope", "machine"},
                                   kPackageFallbackRule.time_limit);
        // winget that is there but cannot be started (access denied, not a
        // program) is as unusable as a missing one, and is reported alike.
        if (r.outcome == platform::ProcessOutcome::NotFound || r.outcome == platform::ProcessOutcome::StartFailed) {
            logger().warning("Winget not found");
            result.error = "Winget not found";
            return result;
        }
        const WingetUpgradeReading read = read_winget_upgrade(r, kPackageFallbackRule);
        if (read.outcome == platform::ProcessOutcome::TimedOut) {
            logger().error("⏱️ Winget timeout for " + package_name);
            result.error = "Winget timeout (5 minutes)";
            result.output = read.output;
            // There is no real exit code after a time-out, so -1 takes its place; the output read
            // so far is kept beside it.
            result.exit_code = -1;
            return result;
        }
        // Not started and timed out are dealt with above, so what this still turns into an
        // exception is any other outcome that is not a normal end.
        check_ended(r);
        const auto reading = exit_reading(read.success, read.code, read.restart_suggested);
        logger().info(reading.message + " | " + package_name);
        result.success = reading.success;
        result.exit_code = read.exit_code;
        result.message = reading.message;
        result.output = read.output;
        if (!reading.success) result.error = read.errors;
        result.reboot_suggested = reading.reboot_suggested;
        return result;
    } catch (...) {
        const std::string error = current_error_text();
        logger().error("Winget exception: " + error, /*with_trace=*/true);
        // A fresh result, so fields filled in before the exception do not mix with the failure.
        UpgradeResult failed;
        failed.error = error;
        failed.manager = "winget";
        return failed;
    }
}

// Chocolatey and Scoop answer alike: success on exit code 0 or a phrase in the output.
UpgradeResult PackageManager::upgrade_simple(const std::string& manager, const std::vector<std::string>& arguments,
                                             const char* success_phrase) {
    UpgradeResult result;
    result.manager = manager;
    try {
        // Both callers put the package identifier third, as in "choco upgrade <id>", and a new
        // caller must do so too. A shorter list makes at() throw, which the handler below turns
        // into a failed result.
        check_identifier(arguments.at(2));
        const auto r = run_program(machine_, arguments, std::chrono::seconds(180));
        // Tested before the output is decoded, because ended_or_throw would report the time-out as
        // a general error. The result then has neither exit code nor output.
        if (r.outcome == platform::ProcessOutcome::TimedOut) {
            result.error = "Timeout";
            return result;
        }
        const std::string out = ended_or_throw(machine_, r);
        const std::string err = machine_.decode_ansi(r.stderr_bytes);
        // Only the output is lower-cased, so the phrase passed in must already be in lower case or
        // it can never match.
        result.success = r.exit_code == 0 || lowered(out).contains(QString::fromUtf8(success_phrase));
        // The code as Windows reports it to a caller: unsigned.
        result.exit_code = static_cast<std::int64_t>(static_cast<std::uint32_t>(r.exit_code));
        result.output = out;
        // Standard error is stored after a success too, so a filled error field does not mean
        // failure here; callers go by the success flag.
        result.error = err;
        return result;
    } catch (...) {
        result.success = false;
        result.error = current_error_text();
    }
    // Reached only after an exception, which may come when these fields are already set; clearing
    // them leaves just the manager and the error.
    result.exit_code.reset();
    result.output.reset();
    return result;
}

// The -y switch confirms the prompts, as nobody can answer them during the run.
UpgradeResult PackageManager::_upgrade_chocolatey(const std::string& package_id, const std::string&) {
    return upgrade_simple("chocolatey", {"choco", "upgrade", package_id, "-y", "--no-progress"}, "already installed");
}

UpgradeResult PackageManager::_upgrade_scoop(const std::string& package_id, const std::string&) {
    return upgrade_simple("scoop", {"scoop", "update", package_id}, "latest version");
}

// Gives the identifier from the first line that holds the name and at least two words. No match
// and a failed search both give nothing, and the difference shows only in the log.
std::optional<std::string> PackageManager::_search_winget(const std::string& program_name) {
    try {
        check_search_name(program_name);
        const auto r = run_program(machine_, {"winget", "search", program_name, "--exact"}, std::chrono::seconds(30));
        const std::string out = ended_or_throw(machine_, r);
        const QString wanted = lowered(program_name);
        // The lines are views into the decoded output, so that string must live, unchanged, as
        // long as they are used.
        const std::vector<std::string_view> lines = platform::split_lines(out);
        std::optional<std::size_t> column;  // where the identifier column starts, once a table header was seen
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            // The line above the dashes is a header whatever its words: winget
            // writes them in the display language.
            if (i + 1 < lines.size() && platform::is_winget_rule(lines[i + 1]) && !platform::is_winget_rule(line)) {
                // Known column names are tried first, then the layout alone for other display
                // languages. If neither can read the header, the column from an earlier one stays
                // in use.
                auto columns = platform::winget_columns_by_name(line);
                if (!columns) columns = platform::winget_columns_by_position(line);
                if (columns) column = columns->id;
            }
            const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
            if (!text.toLower().contains(wanted)) continue;
            const QStringList words = words_of(text);
            if (words.size() < 2) continue;
            // A name of several words would make its second word look like the
            // identifier; under a table header the identifier column tells them apart.
            if (column) {
                if (auto id = platform::word_at_column(line, *column)) return id;
            }
            // Used when no header was read or no word stands at its column. "Foo Foo.App 1.2"
            // gives "Foo.App", while "Foo Bar Foo.Bar 1.2" would give "Bar", which is why the
            // column goes first.
            return words[1].toStdString();
        }
        return std::nullopt;
    } catch (...) {
        logger().debug("Winget search error: " + current_error_text());
    }
    return std::nullopt;
}

std::optional<std::string> PackageManager::_search_chocolatey(const std::string& program_name) {
    try {
        check_search_name(program_name);
        const auto r = run_program(machine_, {"choco", "search", program_name, "--exact", "--limit-output"},
                                   std::chrono::seconds(30));
        const std::string out = ended_or_throw(machine_, r);
        // Trimmed as a whole before splitting, so blank lines ahead of the first entry do not
        // become the first line.
        const QStringList lines = lines_of(QString::fromStdString(out).trimmed().toStdString());
        if (lines.isEmpty()) return std::nullopt;
        // With --limit-output an entry reads "name|version", so "foo|1.2.3" gives "foo". A line
        // without a bar comes back whole, and upgrade_package ignores an empty one.
        return lines.front().section(QLatin1Char('|'), 0, 0).toStdString();
    } catch (...) {
        logger().debug("Chocolatey search error: " + current_error_text());
    }
    return std::nullopt;
}

std::optional<std::string> PackageManager::_search_scoop(const std::string& program_name) {
    try {
        check_search_name(program_name);
        const auto r = run_program(machine_, {"scoop", "search", program_name}, std::chrono::seconds(30));
        const std::string out = ended_or_throw(machine_, r);
        const QString wanted = lowered(program_name);
        // Here the name is the first column, so the first word of a matching line is the
        // identifier: "foo 1.2 main" gives "foo".
        for (const QString& line : lines_of(out)) {
            if (!line.toLower().contains(wanted)) continue;
            const QStringList words = words_of(line);
            if (!words.isEmpty()) return words.front().toStdString();
        }
        return std::nullopt;
    } catch (...) {
        logger().debug("Scoop search error: " + current_error_text());
    }
    return std::nullopt;
}

}  // namespace quorlin
