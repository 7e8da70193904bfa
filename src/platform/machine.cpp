#include "platform/machine.h"

#include <QString>
#include <cstdlib>

#include "platform/host/host_machine.h"
#include "platform/sandbox/sandbox_machine.h"
#ifdef _WIN32
#include "platform/windows/windows_machine.h"
#endif

namespace quorlin::platform {

std::string describe_win32_error(long code) {
    const char* text = "Unknown error";
    switch (code) {
        case kErrorSuccess: text = "The operation completed successfully"; break;
        case kErrorFileNotFound: text = "The system cannot find the file specified"; break;
        case kErrorAccessDenied: text = "Access is denied"; break;
        case kErrorNoMoreItems: text = "No more data is available"; break;
        default: break;
    }
    return "[WinError " + std::to_string(code) + "] " + text;
}

RegistryValue RegistryValue::string_value(std::string name, std::string text, std::uint32_t type) {
    RegistryValue v;
    v.name = std::move(name);
    v.type = type;
    v.text = std::move(text);
    return v;
}

RegistryValue RegistryValue::dword_value(std::string name, std::uint32_t number) {
    RegistryValue v;
    v.name = std::move(name);
    v.type = reg_type::Dword;
    v.number = number;
    return v;
}

ComError::ComError(long hresult, const std::string& message)
    : std::runtime_error(message), hresult_(hresult) {}

ComScope::ComScope(Com& com) : com_(com) {
    try {
        com_.initialize();
    } catch (...) {
    }
}

ComScope::~ComScope() {
    try {
        com_.uninitialize();
    } catch (...) {
    }
}

std::string decode_utf8_replace(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

Machine& current_machine() {
    static std::unique_ptr<Machine> machine = []() -> std::unique_ptr<Machine> {
        const char* sandbox = std::getenv("QUORLIN_SANDBOX");
        if (sandbox != nullptr && *sandbox != '\0') {
            return std::make_unique<SandboxMachine>(std::filesystem::path(sandbox));
        }
#ifdef _WIN32
        return make_windows_machine(std::make_unique<QtProcessRunner>());
#else
        return std::make_unique<HostMachine>();
#endif
    }();
    return *machine;
}

}  // namespace quorlin::platform
