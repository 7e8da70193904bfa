// Shell functions outside COM: the recycle bin's totals and emptying, the
// administrator test and ShellExecuteW.
// windows.h (through raii.h) comes before the shell headers.
#include "platform/windows/raii.h"

#include <shellapi.h>
#include <shlobj.h>

#include <stdexcept>

#include "platform/windows/backend.h"
#include "platform/windows/text.h"

namespace quorlin::platform::win {

namespace {

class WinShell final : public Shell {
public:
    long empty_recycle_bin(std::uint32_t flags) override {
        return ::SHEmptyRecycleBinW(nullptr, nullptr, static_cast<DWORD>(flags));
    }

    RecycleBinTotals query_recycle_bin() override {
        SHQUERYRBINFO info{};
        info.cbSize = sizeof info;
        check(::SHQueryRecycleBinW(nullptr, &info), "SHQueryRecycleBinW");
        return RecycleBinTotals{info.i64NumItems, info.i64Size};
    }

    bool is_user_an_admin() override { return ::IsUserAnAdmin() != FALSE; }

    std::intptr_t shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                                int show) override {
        // A NUL would cut the program or its parameters short and start
        // something other than what was asked: the call is not made at all.
        const auto wide_verb = to_wide(verb);
        const auto wide_file = to_wide(file);
        const auto wide_parameters = to_wide(parameters);
        if (!wide_verb || !wide_file || !wide_parameters)
            throw std::invalid_argument("ShellExecuteW: verb, file or parameters is not valid UTF-8 or holds a NUL");
        HINSTANCE result = ::ShellExecuteW(nullptr, wide_verb->empty() ? nullptr : wide_verb->c_str(), wide_file->c_str(),
                                           wide_parameters->empty() ? nullptr : wide_parameters->c_str(), nullptr, show);
        return reinterpret_cast<std::intptr_t>(result);
    }
};

}  // namespace

std::unique_ptr<Shell> make_shell() { return std::make_unique<WinShell>(); }

}  // namespace quorlin::platform::win
