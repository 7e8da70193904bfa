/*
 * Upgrades one program by running winget, or installs one driver through the Windows Update Agent,
 * and answers with a plain true or false. Both paths turn away unusable input first, report steps
 * through an optional callback, and log their failures instead of letting exceptions out. The
 * winget path hands the finished run to the shared reader in winget_upgrade, which decides
 * success; the driver path searches, downloads and installs within one session. A reboot that an
 * install asks for is kept in an atomic flag that outlasts the call until it is reset.
 */
#include "core/updater.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "core/winget_upgrade.h"
#include "platform/winget_table.h"
#include "utils/logging.h"

namespace quorlin {

namespace {

// Windows Update search syntax. Drivers already installed are not in the result, which is why a
// missing match further down is logged as possibly installed.
const char* const kDriverCriterion = "IsInstalled=0 and Type='Driver'";
const char* const kClientApplicationId = "Quorlin Optimizer";

// A failing callback never changes what the update does.
void notify(const ProgressCallback& callback, const std::string& text) {
    // An empty callback is allowed, so the update code can report each step without testing for
    // one first.
    if (!callback) return;
    try {
        callback(text);
    } catch (...) {
    }
}

// Compares bytes exactly, so the text has to be lower-cased before it is searched for a lower-case
// word.
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// What update_driver needs from either form of driver. An empty optional means the source held no
// usable value, and the caller refuses the driver then.
struct DriverFields {
    std::string name;
    std::optional<std::string> update_id;
    std::optional<std::int64_t> revision;
};

// Brings a typed record and a loose set of JSON values to one shape. Nothing is rejected here: a
// value of the wrong type is left unset, and update_driver decides what may not be missing.
DriverFields driver_fields(const std::variant<DriverUpdate, DriverItem>& driver) {
    DriverFields fields;
    if (const auto* record = std::get_if<DriverUpdate>(&driver)) {
        fields.name = record->name;
        // The record marks a missing identifier with an empty string, which becomes an unset
        // optional here.
        if (!record->update_id.empty()) fields.update_id = record->update_id;
        fields.revision = record->revision;
        return fields;
    }
    const auto& values = std::get<DriverItem>(driver).values;
    const auto name = values.find("name");
    // Without a string under "name", the item's display text stands in, so the messages still have
    // something to call the driver.
    fields.name = name != values.end() && name->is_string() ? name->get<std::string>() : std::get<DriverItem>(driver).display();
    const auto id = values.find("update_id");
    if (id != values.end() && id->is_string()) fields.update_id = id->get<std::string>();
    const auto revision = values.find("revision");
    if (revision != values.end()) {
        // The JSON library counts unsigned numbers as integers too, so they are kept out here and
        // get their own range check in the next branch.
        if (revision->is_number_integer() && !revision->is_number_unsigned()) {
            fields.revision = revision->get<std::int64_t>();
        } else if (revision->is_number_unsigned() && revision->get<std::uint64_t>() <= INT64_MAX) {
            // The cast cannot wrap, because values above INT64_MAX were held back by the condition
            // and leave the revision unset.
            fields.revision = static_cast<std::int64_t>(revision->get<std::uint64_t>());
        } else if (revision->is_number_float()) {
            // 3.0 is the revision 3; 3.5 names no revision.
            const double value = revision->get<double>();
            // NaN, infinities and fractions are refused. The bound stays under INT64_MAX, about
            // 9.22e18, because casting a double outside the range of the target type is undefined.
            if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e18)
                fields.revision = static_cast<std::int64_t>(value);
        }
    }
    return fields;
}

}  // namespace

// is_windows is read from the parameter and not from machine_, since it is declared first and
// therefore initialised first. The machine is held by reference and must outlive this object.
SystemUpdater::SystemUpdater(platform::Machine& machine) : is_windows(machine.is_windows()), machine_(machine) {}

// Checks the identifier, runs winget and waits for its result, then lets read_winget_upgrade judge
// it. False covers every failure, from a refused identifier to a time-out; the log tells them
// apart.
bool SystemUpdater::update_program(const ProgramUpdate& program, const ProgressCallback& progress_callback) {
    if (!is_windows) {
        logger().warning("Program updates only available on Windows");
        return false;
    }
    // Bound before the try, so the handler at the end can still name the program.
    const std::string& name = program.name;
    const std::string& id = program.id;
    try {
        notify(progress_callback, "\U0001F504 Updating " + name + "...");
        logger().info("Updating program: " + name + " (ID: " + id + ")");
        // An identifier that winget would read as an option could change what
        // the upgrade does; identifiers never start with a dash. One that
        // winget cut short in its listing names no package.
        if (id.starts_with("-")) {
            logger().error("Invalid package identifier: " + id);
            return false;
        }
        if (platform::is_cut_winget_value(id)) {
            logger().error("Package identifier cut short by winget, not upgraded: " + id);
            return false;
        }
        // --exact: without it winget matches the identifier as a substring and
        // could upgrade another package whose identifier contains it.
        platform::ProcessRequest request;
        request.arguments = {"winget", "upgrade", "--id", id, "--exact", "--accept-package-agreements",
                             "--accept-source-agreements", "--silent", "--force"};
        request.time_limit = kProgramUpdateRule.time_limit;
        // Joined with spaces for the log only. The process gets the separate arguments, so nothing
        // has to be quoted here.
        std::string command;
        for (const auto& argument : request.arguments) command += (command.empty() ? "" : " ") + argument;
        logger().debug("Running winget command: " + command);

        if (progress_callback) {
            // Captures locals by reference, so it may only be called while this function is still
            // running. The lines steer progress messages alone and have no part in the result.
            request.on_stdout_line = [&](const std::string& raw) {
                const std::string line = winget_lowered(raw, kProgramUpdateRule.bytes);
                // The first matching word wins: a line like "Downloading installer" holds both
                // "download" and "install" and is reported as a download.
                if (contains(line, "download")) {
                    notify(progress_callback, "\u2B07\uFE0F Downloading " + name + "...");
                } else if (contains(line, "install")) {
                    notify(progress_callback, "\u2699\uFE0F Installing " + name + "...");
                } else if (contains(line, "success") || contains(line, "complete")) {
                    notify(progress_callback, "\u2705 " + name + " updated!");
                }
            };
        }
        const auto result = machine_.processes().run(request);
        // Only a run that ended by itself goes on to be read. The other outcomes leave here, each
        // with its own log entry.
        switch (result.outcome) {
            case platform::ProcessOutcome::NotFound:
                logger().error("winget not found - install App Installer from Microsoft Store");
                return false;
            case platform::ProcessOutcome::TimedOut:
                logger().warning("Update timeout for " + name + " after " +
                                 std::to_string(kProgramUpdateRule.time_limit.count()) + "s");
                return false;
            case platform::ProcessOutcome::StartFailed:
                // Thrown so that the handler below logs it like any other error and the function
                // returns false.
                throw std::runtime_error(result.error.empty() ? "winget could not be started" : result.error);
            case platform::ProcessOutcome::Stopped:
                // Never asked for: killing winget mid-install could leave the
                // program half-installed, so a running upgrade always finishes.
                logger().warning("Update stopped for " + name);
                return false;
            case platform::ProcessOutcome::Ended:
                break;
        }

        // The exit code alone does not settle it. With 0x8A150014 this rule sees no success in the
        // code, yet "No applicable update found" on stdout still makes the reading a success.
        const WingetUpgradeReading reading = read_winget_upgrade(result, kProgramUpdateRule);
        if (reading.success) {
            logger().info("\u2705 Successfully updated: " + name);
            return true;
        }
        logger().warning("\u274C Update failed: " + name + " (exit code: " + std::to_string(result.exit_code) + ")");
        if (!reading.errors.empty()) logger().debug("Error output: " + reading.errors);
        return false;
    } catch (...) {
        logger().error("Error updating " + name + ": " + current_error_text(), true);
    }
    return false;
}

// Finds the driver again by identifier and revision, then downloads and installs that single
// update. The steps depend on each other, and the first that fails ends the call with false.
bool SystemUpdater::update_driver(const std::variant<DriverUpdate, DriverItem>& driver,
                                  const ProgressCallback& progress_callback) {
    if (!is_windows) {
        logger().warning("Driver updates only available on Windows");
        return false;
    }
    platform::Com* com = machine_.com();
    if (com == nullptr) {
        logger().error(platform::kComMissingMessage);
        return false;
    }
    // Stands outside the try, so the session, the updates and the other objects created inside are
    // destroyed before this scope ends.
    platform::ComScope scope(*com);
    try {
        const DriverFields fields = driver_fields(driver);
        const std::string& name = fields.name;
        // Both values are needed to pick out the update. A revision of 0 counts as missing, and so
        // does an empty identifier, which a JSON item can still bring this far.
        if (!fields.update_id || fields.update_id->empty() || !fields.revision || *fields.revision == 0) {
            logger().error("Driver " + name + ": Missing UpdateID or Revision");
            return false;
        }
        const std::string& update_id = *fields.update_id;
        const std::int64_t revision = *fields.revision;

        notify(progress_callback, "\U0001F527 Searching for " + name + "...");
        logger().info("Updating driver: " + name);

        // The searcher, downloader and installer all come from this one session.
        auto session = com->create_update_session();
        if (!session) throw std::runtime_error("Microsoft.Update.Session cannot be created");
        session->set_client_application_id(kClientApplicationId);
        auto searcher = session->create_update_searcher();
        if (!searcher) throw std::runtime_error("the update searcher cannot be created");
        searcher->set_online(true);
        logger().debug("Searching for driver: " + name + " (ID: " + update_id + ")");
        const auto updates = searcher->search(kDriverCriterion);

        std::shared_ptr<platform::UpdateEntry> update;
        for (const auto& entry : updates) {
            // Identifier and revision must both match. If the listing now offers revision 3 where
            // the scan recorded 2, the driver is reported as not found and nothing is installed in
            // its place.
            if (entry && entry->update_id() == update_id && entry->revision_number() == revision) {
                update = entry;
                break;
            }
        }
        if (!update) {
            logger().warning("Driver not found: " + name + " (may already be installed)");
            return false;
        }

        try {
            // Best effort: an error while reading or accepting the licence terms does not end the
            // update, and the download is tried anyway.
            if (!update->eula_accepted()) update->accept_eula();
        } catch (...) {
        }

        // Holds just the one matched update. The downloader and the installer are given this same
        // collection, so what is installed is what was downloaded.
        auto collection = com->create_update_collection();
        if (!collection) throw std::runtime_error("Microsoft.Update.UpdateColl cannot be created");
        collection->add(update);

        notify(progress_callback, "\u2B07\uFE0F Downloading " + name + "...");
        auto downloader = session->create_update_downloader();
        if (!downloader) throw std::runtime_error("the update downloader cannot be created");
        downloader->set_updates(collection);
        downloader->set_is_forced(true);
        logger().debug("Downloading driver: " + name);
        const auto downloaded = downloader->download();
        // Only these two codes stop here. Any other, SucceededWithErrors included, goes on to the
        // installer, whose own result then decides.
        if (downloaded.result_code == platform::operation_code::Failed ||
            downloaded.result_code == platform::operation_code::Aborted) {
            logger().error("Driver download failed: " + name + " (code " + std::to_string(downloaded.result_code) + ")");
            return false;
        }

        notify(progress_callback, "\u2699\uFE0F Installing " + name + "...");
        auto installer = session->create_update_installer();
        if (!installer) throw std::runtime_error("the update installer cannot be created");
        installer->set_updates(collection);
        installer->set_is_forced(true);
        // Keeps the installer from asking the user for source media.
        installer->set_allow_source_prompts(false);
        logger().debug("Installing driver: " + name);
        const auto installed = installer->install();
        const bool success = installed.result_code == platform::operation_code::Succeeded ||
                             installed.result_code == platform::operation_code::SucceededWithErrors;
        // Looked at before success, so an install that failed but still asks for a reboot raises
        // the flag too. It is never lowered here, and a later driver without a reboot leaves it
        // set.
        if (installed.reboot_required) {
            reboot_required_ = true;
            logger().warning("Driver " + name + " requires reboot");
        }
        if (success) {
            logger().info("\u2705 Successfully installed driver: " + name);
            notify(progress_callback, "\u2705 " + name + " updated!");
            return true;
        }
        logger().error("\u274C Driver installation failed: " + name + " (code " + std::to_string(installed.result_code) + ")");
        return false;
    } catch (...) {
        // The driver's name lives inside the try and is out of reach here, so the message goes
        // without it.
        logger().error("Error updating driver: " + current_error_text(), true);
    }
    return false;
}

// Covers every driver installed through this object since the last reset, not just the latest one.
bool SystemUpdater::get_reboot_required() const { return reboot_required_; }

void SystemUpdater::reset_reboot_required() {
    reboot_required_ = false;
    logger().debug("Reboot required flag reset");
}

void SystemUpdater::request_stop() {
    stop_requested_ = true;
    logger().info("Stop requested for updater operations");
}

void SystemUpdater::reset_stop() { stop_requested_ = false; }

}  // namespace quorlin
