// The registry through advapi32, in the native 64-bit view. Every call answers
// the Win32 code as it came, so the seam's outcomes (2, 5, 259, other) are the
// system's own.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <optional>
#include <vector>

#include "platform/windows/backend.h"
#include "platform/windows/raii.h"
#include "platform/windows/text.h"

namespace quorlin::platform::win {

namespace {

// Longest value name the registry allows, in characters, plus its terminator.
constexpr DWORD kMaxValueNameChars = 16383 + 1;

std::wstring wide_from_bytes(const std::vector<BYTE>& data) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
}

std::uint64_t little_endian(const std::vector<BYTE>& data, std::size_t width) {
    std::uint64_t number = 0;
    const std::size_t n = std::min(width, data.size());
    for (std::size_t i = 0; i < n; ++i) number |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    return number;
}

RegistryValue decode_value(std::wstring_view name, DWORD type, const std::vector<BYTE>& data) {
    RegistryValue value;
    value.name = to_utf8(name);
    value.type = type;
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            // Stored with or without its terminator; readers stop at the first NUL.
            std::wstring text = wide_from_bytes(data);
            text.resize(std::wcslen(text.c_str()));
            value.text = to_utf8(text);
            break;
        }
        case REG_DWORD:
            value.number = little_endian(data, 4);
            break;
        case REG_QWORD:
            value.number = little_endian(data, 8);
            break;
        case REG_MULTI_SZ: {
            // Strings end at NUL; the list ends at the first empty string or the data's end.
            const std::wstring all = wide_from_bytes(data);
            std::size_t start = 0;
            while (start < all.size()) {
                std::size_t end = all.find(L'\0', start);
                if (end == std::wstring::npos) end = all.size();
                if (end == start) break;
                value.strings.push_back(to_utf8(std::wstring_view(all).substr(start, end - start)));
                start = end + 1;
            }
            break;
        }
        default:
            value.bytes.assign(data.begin(), data.end());
            break;
    }
    return value;
}

void append_wide(std::vector<BYTE>& data, std::wstring_view text) {
    const auto* begin = reinterpret_cast<const BYTE*>(text.data());
    data.insert(data.end(), begin, begin + text.size() * sizeof(wchar_t));
}

void append_little_endian(std::vector<BYTE>& data, std::uint64_t number, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) data.push_back(static_cast<BYTE>(number >> (8 * i)));
}

// The bytes RegSetValueExW stores for `value`, or the Win32 code refusing it.
// Data that would not read back as written (a number too wide for a DWORD, a
// NUL inside a string, an empty string inside a list) is refused, not cut.
LSTATUS encode_value(const RegistryValue& value, std::vector<BYTE>& data) {
    switch (value.type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            const auto text = to_wide(value.text);
            if (!text) return ERROR_INVALID_PARAMETER;
            append_wide(data, *text);
            append_wide(data, std::wstring_view(L"\0", 1));
            return ERROR_SUCCESS;
        }
        case REG_DWORD:
            if (value.number > std::numeric_limits<DWORD>::max()) return ERROR_INVALID_PARAMETER;
            append_little_endian(data, value.number, 4);
            return ERROR_SUCCESS;
        case REG_QWORD:
            append_little_endian(data, value.number, 8);
            return ERROR_SUCCESS;
        case REG_MULTI_SZ:
            for (const auto& s : value.strings) {
                const auto text = to_wide(s);
                if (!text || text->empty()) return ERROR_INVALID_PARAMETER;
                append_wide(data, *text);
                append_wide(data, std::wstring_view(L"\0", 1));
            }
            if (value.strings.empty()) append_wide(data, std::wstring_view(L"\0", 1));
            append_wide(data, std::wstring_view(L"\0", 1));
            return ERROR_SUCCESS;
        default:
            data.assign(value.bytes.begin(), value.bytes.end());
            return ERROR_SUCCESS;
    }
}

// Names arrive as UTF-8; one that is not valid UTF-8 or holds a NUL cannot
// name what the caller meant, so the call is refused before it reaches Win32.
std::optional<std::wstring> registry_name(const std::string& name) { return to_wide(name); }

// Calls answer codes, never exceptions: memory running out, or text that
// cannot be converted, becomes the Win32 code for it.
long failure_code() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_INVALID_DATA;
    }
}

class WinRegistryKey final : public RegistryKey {
public:
    explicit WinRegistryKey(unique_hkey key) : key_(std::move(key)) {}

    long enum_value(std::uint32_t index, RegistryValue& out) override {
        try {
            DWORD max_data = 0;
            LSTATUS rc = ::RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &max_data, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) return rc;
            std::wstring name(kMaxValueNameChars, L'\0');
            std::vector<BYTE> data(std::max<DWORD>(max_data, 1));
            // The value may grow between the two calls; a few retries settle it.
            for (int attempt = 0; attempt < 8; ++attempt) {
                DWORD name_length = kMaxValueNameChars;
                DWORD data_length = static_cast<DWORD>(data.size());
                DWORD type = REG_NONE;
                rc = ::RegEnumValueW(key_.get(), index, name.data(), &name_length, nullptr, &type, data.data(),
                                     &data_length);
                if (rc == ERROR_MORE_DATA) {
                    data.resize(std::max<std::size_t>(data.size() * 2, data_length));
                    continue;
                }
                if (rc != ERROR_SUCCESS) return rc;
                data.resize(data_length);
                out = decode_value(std::wstring_view(name.data(), name_length), type, data);
                return ERROR_SUCCESS;
            }
            return rc;
        } catch (...) {
            return failure_code();
        }
    }

    long query_value(const std::string& name, RegistryValue& out) override {
        try {
            const auto wide = registry_name(name);
            if (!wide) return ERROR_INVALID_PARAMETER;
            DWORD type = REG_NONE;
            DWORD size = 0;
            LSTATUS rc = ::RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type, nullptr, &size);
            if (rc != ERROR_SUCCESS) return rc;
            std::vector<BYTE> data(std::max<DWORD>(size, 1));
            for (int attempt = 0; attempt < 8; ++attempt) {
                DWORD length = static_cast<DWORD>(data.size());
                rc = ::RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type, data.data(), &length);
                if (rc == ERROR_MORE_DATA) {
                    data.resize(std::max<std::size_t>(data.size() * 2, length));
                    continue;
                }
                if (rc != ERROR_SUCCESS) return rc;
                data.resize(length);
                out = decode_value(*wide, type, data);
                return ERROR_SUCCESS;
            }
            return rc;
        } catch (...) {
            return failure_code();
        }
    }

    long set_value(const RegistryValue& value) override {
        try {
            const auto wide = registry_name(value.name);
            if (!wide) return ERROR_INVALID_PARAMETER;
            std::vector<BYTE> data;
            if (const LSTATUS rc = encode_value(value, data); rc != ERROR_SUCCESS) return rc;
            if (data.size() > std::numeric_limits<DWORD>::max()) return ERROR_INVALID_PARAMETER;
            return ::RegSetValueExW(key_.get(), wide->c_str(), 0, value.type, data.empty() ? nullptr : data.data(),
                                    static_cast<DWORD>(data.size()));
        } catch (...) {
            return failure_code();
        }
    }

    long delete_value(const std::string& name) override {
        try {
            const auto wide = registry_name(name);
            if (!wide) return ERROR_INVALID_PARAMETER;
            return ::RegDeleteValueW(key_.get(), wide->c_str());
        } catch (...) {
            return failure_code();
        }
    }

private:
    unique_hkey key_;
};

class WinRegistry final : public Registry {
public:
    long open_key(Hive hive, const std::string& subkey, KeyAccess access, std::unique_ptr<RegistryKey>& out) override {
        try {
            const auto wide = registry_name(subkey);
            if (!wide) return ERROR_INVALID_PARAMETER;
            HKEY root = hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
            const REGSAM sam = (access == KeyAccess::Read ? KEY_READ : KEY_WRITE) | KEY_WOW64_64KEY;
            unique_hkey key;
            const LSTATUS rc = ::RegOpenKeyExW(root, wide->c_str(), 0, sam, key.put());
            if (rc != ERROR_SUCCESS) return rc;
            out = std::make_unique<WinRegistryKey>(std::move(key));
            return ERROR_SUCCESS;
        } catch (...) {
            return failure_code();
        }
    }
};

}  // namespace

std::unique_ptr<Registry> make_registry() { return std::make_unique<WinRegistry>(); }

}  // namespace quorlin::platform::win
