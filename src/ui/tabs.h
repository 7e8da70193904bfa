#pragma once
// The window's four tabs and what each one names, shows and runs.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace quorlin::ui {

// The window's tabs, in the order they are shown.
enum class Tab { Programs, Drivers, Cleanup, Startup };
inline constexpr std::size_t kTabCount = 4;

// Which component acts on a tab's items.
enum class Component { Updater, Cleaner };

struct TabEntry {
    Tab tab;
    const char* name;
    const char* initial_text;
    const char* key;
    const char* stat_key;
    const char* stat_title;
    const char* color;  // the palette's name of the counter's colour
    const char* action_key;
    const char* action_text;
    const char* event;  // statistics event of a completed batch; nullptr: none
    Component component;
    const char* section_key;  // the tab's name in a list of failed scans
    const char* section;
    const char* failed_key;  // the empty list's text when its scan failed, before the reason
    const char* failed_text;
    const char* tab_description;  // read by assistive technology
    const char* stat_description;
};

// In the order of Tab.
inline constexpr std::array<TabEntry, kTabCount> kTabs = {{
    {Tab::Programs, "programs", "💻 SOFTWARE", "tab_software", "stat_software", "SOFTWARE", "blue",
     "action_update_programs", "⚡ UPDATE", "update_completed",
     Component::Updater, "section_software", "Software", "empty_failed_software",
     "Software updates could not be checked:", "Show the program updates", "Program updates found by the last scan"},
    {Tab::Drivers, "drivers", "🔧 DRIVERS", "tab_drivers", "stat_drivers", "DRIVERS", "green",
     "action_update_drivers", "🔧 UPDATE", "driver_update_completed",
     Component::Updater, "section_drivers", "Drivers", "empty_failed_drivers", "Driver updates could not be checked:",
     "Show the driver updates", "Driver updates found by the last scan"},
    {Tab::Cleanup, "cleanup", "🧹 CLEANUP", "tab_cleanup", "stat_cleanup", "CLEANUP", "red",
     "action_clean", "🧹 CLEAN", "cleanup_completed",
     Component::Cleaner, "section_cleanup", "Cleanup", "empty_failed_cleanup", "Cleanup items could not be checked:",
     "Show what can be cleaned", "Items that can be cleaned, found by the last scan"},
    {Tab::Startup, "startup", "🚀 STARTUP", "tab_startup", "stat_startup", "STARTUP", "peach",
     "action_disable", "🚫 DISABLE", nullptr,
     Component::Cleaner, "section_startup", "Startup", "empty_failed_startup",
     "Startup programs could not be checked:", "Show the programs started at logon",
     "Programs started at logon, found by the last scan"},
}};

constexpr std::size_t index_of(Tab tab) { return static_cast<std::size_t>(tab); }
constexpr const TabEntry& tab_entry(Tab tab) { return kTabs[index_of(tab)]; }

// The tab a name ("programs", "drivers", "cleanup", "startup") stands for, and back.
std::optional<Tab> tab_named(const std::string& name);
std::string name_of(Tab tab);

}  // namespace quorlin::ui
