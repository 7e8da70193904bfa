#include "platform/host/host_machine.h"

#include <QCoreApplication>
#include <QDir>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>
#endif

namespace quorlin::platform {

HostMachine::HostMachine() = default;

std::filesystem::path HostMachine::home() const {
    return std::filesystem::path(QDir::homePath().toStdString());
}

std::filesystem::path HostMachine::system_drive() const {
    // A Linux host has no C: drive. "C:" here would be a relative path, found
    // below whatever folder the program was started in.
    return {};
}

std::string HostMachine::native_path(const std::filesystem::path& path) const { return path.string(); }

std::filesystem::path HostMachine::host_path(const std::string& native) const { return std::filesystem::path(native); }

ProbeResult probe_host_process(std::int64_t pid) {
#ifndef _WIN32
    if (pid <= 0 || pid > static_cast<std::int64_t>(INT32_MAX)) return ProbeResult::Failed;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return ProbeResult::Exists;
    if (errno == ESRCH) return ProbeResult::Absent;
    if (errno == EPERM) return ProbeResult::Exists;
    return ProbeResult::Failed;
#else
    (void)pid;
    return ProbeResult::Failed;
#endif
}

ProbeResult HostMachine::probe_process(std::int64_t pid) { return probe_host_process(pid); }

std::optional<std::filesystem::path> HostMachine::process_image(std::int64_t pid) {
#ifndef _WIN32
    if (pid <= 0) return std::nullopt;
    std::error_code ec;
    std::string image = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec || image.empty()) return std::nullopt;
    // A program file replaced since it started is still the program named.
    constexpr std::string_view kDeleted = " (deleted)";
    if (image.ends_with(kDeleted)) image.erase(image.size() - kDeleted.size());
    return std::filesystem::path(image);
#else
    (void)pid;
    return std::nullopt;
#endif
}

std::int64_t HostMachine::own_process_id() const { return QCoreApplication::applicationPid(); }

std::string decode_utf8_strict(const std::string& bytes) {
    std::size_t i = 0;
    const auto n = bytes.size();
    auto fail = [&](std::size_t at) {
        throw std::runtime_error("'utf-8' codec can't decode byte 0x" +
                                 [&] {
                                     static const char* hex = "0123456789abcdef";
                                     const auto b = static_cast<unsigned char>(bytes[at]);
                                     return std::string{hex[b >> 4], hex[b & 15]};
                                 }() +
                                 " in position " + std::to_string(at) + ": invalid start byte");
    };
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            fail(i);
        }
        if (i + len > n) fail(i);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) fail(i);
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            fail(i);
        i += len;
    }
    return bytes;
}

std::string HostMachine::decode_ansi(const std::string& bytes) const { return decode_utf8_strict(bytes); }

}  // namespace quorlin::platform
