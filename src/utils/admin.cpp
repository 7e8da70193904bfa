#include "utils/admin.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/build_target.h"
#include "utils/startup.h"

namespace quorlin {

bool is_admin(platform::Machine& machine) {
    try {
        if (machine.is_windows()) {
            platform::Shell* shell = machine.shell();
            return shell != nullptr && shell->is_user_an_admin();
        }
        return platform::host_effective_user_is_root();
    } catch (...) {
        return false;
    }
}

void elevate_if_needed(const std::vector<std::string>& arguments, platform::Machine& machine) {
    if (is_admin(machine)) return;
    std::vector<std::string> rest;
    if (!arguments.empty()) {
        rest.assign(arguments.begin() + 1, arguments.end());
    } else if (QCoreApplication::instance() != nullptr) {
        const QStringList all = QCoreApplication::arguments();
        for (qsizetype i = 1; i < all.size(); ++i) rest.push_back(all[i].toStdString());
    }
    // The program is the running executable itself, so only the arguments
    // after its name are handed on, each kept whole.
    std::string error;
    switch (machine.relaunch_elevated(rest, error)) {
        case platform::Elevation::Unsupported:
            std::fputs("Warning: Running without admin privileges on non-Windows system\n", stdout);
            std::fflush(stdout);
            return;
        case platform::Elevation::NotNeeded:
            return;
        case platform::Elevation::Failed:
            std::printf("Admin elevation failed: %s\n", error.c_str());
            std::fflush(stdout);
            std::exit(1);
        case platform::Elevation::Relaunched:
        case platform::Elevation::Declined:
            break;
    }
    std::exit(0);
}

}  // namespace quorlin
