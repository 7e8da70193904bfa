#include "utils/admin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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
    if constexpr (!platform::kBuiltForWindows) {
        std::fputs("Warning: Running without admin privileges on non-Windows system\n", stdout);
        std::fflush(stdout);
        return;
    } else {
        try {
            std::vector<std::string> args = arguments;
            if (args.empty() && QCoreApplication::instance() != nullptr) {
                for (const auto& a : QCoreApplication::arguments()) args.push_back(a.toStdString());
            }
            if (args.empty()) throw std::runtime_error("the command line is not known");
            platform::Shell* shell = machine.shell();
            if (shell == nullptr) throw std::runtime_error("no Windows shell");
            const std::string program =
                QDir::toNativeSeparators(QFileInfo(QString::fromStdString(args.front())).absoluteFilePath()).toStdString();
            // The program is the executable itself, so only the arguments after
            // its name are handed on, each kept whole.
            const std::vector<std::string> rest(args.begin() + 1, args.end());
            shell->shell_execute("runas", program, build_relaunch_parameters(rest), 1);
        } catch (const std::exception& e) {
            std::printf("Admin elevation failed: %s\n", e.what());
            std::fflush(stdout);
            std::exit(1);
        }
        std::exit(0);
    }
}

}  // namespace quorlin
