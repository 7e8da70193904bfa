/*
 * The constructor binds a listening socket and hands it to one thread, which accepts, answers and
 * closes connections one after another. Tests register responses with route, make requests, then
 * read back paths or requests. Those calls and the serving thread share the route table and the
 * path list under one mutex. The stop flag is checked in wait_readable, so destruction ends both
 * an idle accept loop and a held connection.
 */
#pragma once
// A small HTTP/1.1 server on the loopback interface, run on a thread of the
// test: each path answers a fixed response, and every request is counted.
// A response can stop sending after part of its body and hold the connection
// open until the client gives up or the server is destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorlin::test {

class LoopbackHttpServer {
public:
    struct Response {
        int status = 200;
        std::string reason = "OK";
        std::string body;
        std::string content_type = "application/json";
        // When set, only this many bytes of the body are sent, then nothing more.
        std::optional<std::size_t> stall_after;
    };

    LoopbackHttpServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listen_fd_ < 0) throw std::runtime_error("socket failed");
        int yes = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which getsockname reads back below, so parallel
        // test runs do not collide.
        addr.sin_port = 0;
        // The destructor does not run for a constructor that throws, so the socket is closed by
        // hand on this path.
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
            ::close(listen_fd_);
            throw std::runtime_error("bind/listen failed");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, since serve uses the listening socket at once. The members declared after
        // thread_ are already constructed when the constructor body runs.
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters: the flag lets serve return, the join waits for that, and only then is the
    // descriptor closed, so the thread cannot poll a closed or reused number.
    ~LoopbackHttpServer() {
        stopping_ = true;
        thread_.join();
        ::close(listen_fd_);
    }

    // The thread holds this and the socket has one owner, so the object must stay in place;
    // deleting the copies also rules out implicit moves.
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void route(const std::string& path, Response response) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(response);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Counts requests whose header arrived in full, including those answered with 404.
    int requests() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(paths_.size());
    }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    // Waits for `fd` to become readable; false when the server is stopping.
    bool wait_readable(int fd) {
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            // The 50 ms timeout bounds how long a stop goes unnoticed; a timeout or an interrupted
            // call just loops.
            const int n = ::poll(&p, 1, 50);
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return false;
        }
        return false;
    }

    void serve() {
        while (wait_readable(listen_fd_)) {
            const int client = ::accept(listen_fd_, nullptr, nullptr);
            if (client < 0) continue;
            handle(client);
            ::close(client);
        }
    }

    void send_all(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone away into an error return instead of a SIGPIPE that would end the test
            // process.
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    void handle(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!wait_readable(fd)) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const auto first_space = request.find(' ');
        const auto second_space = request.find(' ', first_space + 1);
        // For "GET /manifest.json HTTP/1.1" the spaces are at 3 and 18, so this takes 14
        // characters from position 4.
        const std::string path = request.substr(first_space + 1, second_space - first_space - 1);

        Response response{404, "Not Found", "no such page", "text/plain", std::nullopt};
        {
            // The lock covers just the record and the copy of the response, so a stalled send does
            // not block a test calling paths.
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
            const auto it = routes_.find(path);
            if (it != routes_.end()) response = it->second;
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        head += "Content-Type: " + response.content_type + "\r\n";
        // Gives the full body size even for a stalling response, so the client knows that more is
        // due and keeps waiting.
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!response.stall_after) {
            send_all(fd, head + response.body);
            return;
        }
        send_all(fd, head + response.body.substr(0, *response.stall_after));
        // Hold the connection, sending nothing, until the client closes it.
        while (wait_readable(fd)) {
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::vector<std::string> paths_;
};

}  // namespace quorlin::test
