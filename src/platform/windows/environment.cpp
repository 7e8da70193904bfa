// This process's environment variables, read in UTF-16: the narrow copies the
// C runtime keeps are in the ANSI code page and lose what it lacks.
#include "platform/windows/raii.h"

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/windows/backend.h"
#include "platform/windows/text.h"

namespace quorlin::platform {

namespace win {

std::optional<std::wstring> environment(const wchar_t* name) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    while (size > 0) {
        std::wstring value(size, L'\0');
        ::SetLastError(ERROR_SUCCESS);
        const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
        if (written < size) {
            // Zero with no error is a variable set to nothing.
            if (written == 0 && ::GetLastError() != ERROR_SUCCESS) return std::nullopt;
            value.resize(written);
            return value;
        }
        size = written;  // grew in between: try again with the new size
    }
    return std::nullopt;
}

}  // namespace win

std::optional<std::string> environment_variable(const std::string& name) {
    const auto wide_name = win::to_wide(name);
    if (!wide_name || wide_name->empty()) return std::nullopt;  // no variable has such a name
    auto value = win::environment(wide_name->c_str());
    if (!value) return std::nullopt;
    return win::to_utf8(*value);
}

}  // namespace quorlin::platform
