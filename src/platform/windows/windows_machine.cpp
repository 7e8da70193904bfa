// This computer when it runs Windows: the seam answered by Win32.
#include "platform/windows/windows_machine.h"

#include "platform/windows/raii.h"

#include <shlobj.h>

#include <stdexcept>

#include "platform/windows/backend.h"
#include "platform/windows/text.h"

namespace quorlin::platform {

namespace win {

namespace {

// FOLDERID_Profile, written out so no GUID library is needed for it.
constexpr KNOWNFOLDERID kFolderProfile = {0x5e6c858f, 0x0e22, 0x4760, {0x9a, 0xfe, 0xea, 0x33, 0x17, 0xb6, 0x71, 0x73}};

std::optional<std::wstring> environment(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    while (size > 0) {
        std::wstring value(size, L'\0');
        const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
        if (written == 0) break;
        if (written < size) {
            value.resize(written);
            return value;
        }
        size = written;  // grew in between: try again with the new size
    }
    return std::nullopt;
}

class WindowsMachine final : public Machine {
public:
    explicit WindowsMachine(std::unique_ptr<ProcessRunner> runner)
        : runner_(std::move(runner)), registry_(make_registry()), com_(make_com()), shell_(make_shell()) {}

    bool is_windows() const override { return true; }

    // USERPROFILE first, as the rest of the process sees it; the shell's
    // profile folder when it is unset.
    std::filesystem::path home() const override {
        if (auto profile = environment(L"USERPROFILE"); profile && !profile->empty()) return std::filesystem::path(*profile);
        cotask_wstring known;
        if (SUCCEEDED(::SHGetKnownFolderPath(kFolderProfile, 0, nullptr, known.put())) && known.get() != nullptr)
            return std::filesystem::path(std::wstring(known.get()));
        throw std::runtime_error("cannot find the user's profile folder");
    }

    // The fixed paths of the system are on C:, whatever drive Windows is on.
    std::filesystem::path system_drive() const override { return std::filesystem::path(L"C:\\"); }

    // Wide strings both ways: std::filesystem's narrow forms would go through
    // the ANSI code page and lose every character it lacks.
    std::string native_path(const std::filesystem::path& path) const override {
        std::wstring text = path.wstring();
        for (auto& c : text)
            if (c == L'/') c = L'\\';
        return to_utf8(text);
    }

    std::filesystem::path host_path(const std::string& native) const override {
        auto wide = to_wide(native);
        if (!wide) throw std::invalid_argument("path is not valid UTF-8 or holds a NUL");
        return std::filesystem::path(*wide);
    }

    Registry* registry() override { return registry_.get(); }
    Com* com() override { return com_.get(); }
    Shell* shell() override { return shell_.get(); }
    ProcessRunner& processes() override { return *runner_; }

    ProbeResult probe_process(std::int64_t pid) override { return win::probe_process(pid); }

    std::string decode_ansi(const std::string& bytes) const override { return decode_code_page(bytes, CP_ACP); }

private:
    std::unique_ptr<ProcessRunner> runner_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<Com> com_;
    std::unique_ptr<Shell> shell_;
};

struct OpenedProcess {
    unique_handle handle;
    DWORD error = ERROR_SUCCESS;
};

OpenedProcess open_process(DWORD pid, DWORD access) {
    OpenedProcess opened;
    HANDLE h = ::OpenProcess(access, FALSE, pid);
    if (h == nullptr) opened.error = ::GetLastError();
    opened.handle = unique_handle(h);
    return opened;
}

}  // namespace

ProbeResult probe_process(std::int64_t pid) {
    if (pid <= 0 || pid > static_cast<std::int64_t>(0xFFFFFFFFu)) return ProbeResult::Failed;
    const auto id = static_cast<DWORD>(pid);
    // SYNCHRONIZE lets us tell a live process from one that ended with the
    // code 259 (STILL_ACTIVE); some protected processes refuse it.
    OpenedProcess opened = open_process(id, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
    const bool can_wait = static_cast<bool>(opened.handle);
    if (!opened.handle && opened.error == ERROR_ACCESS_DENIED) opened = open_process(id, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!opened.handle) {
        if (opened.error == ERROR_INVALID_PARAMETER) return ProbeResult::Absent;  // no such identifier
        if (opened.error == ERROR_ACCESS_DENIED) return ProbeResult::Exists;      // there, but not ours to look at
        return ProbeResult::Failed;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(opened.handle.get(), &code)) return ProbeResult::Failed;
    if (code != STILL_ACTIVE) return ProbeResult::Absent;  // ended; someone still holds its handle
    if (!can_wait) return ProbeResult::Exists;
    switch (::WaitForSingleObject(opened.handle.get(), 0)) {
        case WAIT_TIMEOUT: return ProbeResult::Exists;
        case WAIT_OBJECT_0: return ProbeResult::Absent;
        default: return ProbeResult::Failed;
    }
}

}  // namespace win

std::unique_ptr<Machine> make_windows_machine(std::unique_ptr<ProcessRunner> runner) {
    if (!runner) throw std::invalid_argument("make_windows_machine needs a process runner");
    return std::make_unique<win::WindowsMachine>(std::move(runner));
}

}  // namespace quorlin::platform
