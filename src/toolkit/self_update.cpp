/*
 * Checks a published manifest for a different version, downloads an installer and starts it, as
 * three separate calls that the caller joins. The check returns the whole manifest; the download
 * returns a path only once the file's digest has matched, and that path is what belongs in the
 * launch call. Both network steps share one blocking GET that runs a local event loop and throws
 * on failure. The public calls log such errors and return nothing or false, so the caller cannot
 * tell a failed check from an unchanged version.
 */
#include "toolkit/self_update.h"
#include "platform/files.h"
#include "platform/json_limits.h"
#include "platform/text.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <stdexcept>

#include "utils/logging.h"

namespace fs = std::filesystem;

namespace quorlin {

namespace {

// A manifest is a few lines of JSON; a server that sends more is not answering
// with a manifest.
constexpr qint64 kManifestLimit = 1024 * 1024;
// Step size for both writing the download and hashing it, so neither holds the whole installer in
// memory.
constexpr qint64 kChunk = 8192;

// Qt's network classes and event loops need an application object; without one the callers skip
// the request instead of starting it.
bool http_client_available() { return QCoreApplication::instance() != nullptr; }

// Strict parsing rejects a malformed address instead of repairing it. The scheme is compared in
// lower case, and an address without a host, such as a relative path, is refused before any
// request is made.
QUrl checked_url(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw std::runtime_error("Invalid URL '" + text + "': only http and https addresses are fetched");
    return url;
}

// One GET in a local event loop. `on_data` receives the body as it arrives,
// once the status is known to be below 400; it may throw to stop the transfer.
// A wait longer than `wait` for the connection or the next bytes fails.
void http_get(const std::string& address, std::chrono::milliseconds wait,
              const std::function<void(QNetworkReply&)>& on_data) {
    const QUrl url = checked_url(address);
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    // Limits what Qt buffers ahead of the reader, so a large body waits on the connection instead
    // of piling up in memory. The data callback has to drain the reply for the transfer to go on.
    reply->setReadBufferSize(64 * 1024);

    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    std::string failure;

    auto status_of = [&]() { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    auto fail = [&](std::string why) {
        // The first reason is kept, and it is set before the abort: aborting finishes the reply
        // with a cancel error of its own, which would otherwise hide the real cause.
        if (failure.empty()) failure = std::move(why);
        reply->abort();
    };
    auto http_error = [&](int status) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        // A 404 reads "404 Client Error: Not Found for url: ..."; from 500 up the word is
        // "Server".
        return std::to_string(status) + (status < 500 ? " Client" : " Server") + " Error: " + reason.toStdString() +
               " for url: " + address;
    };
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        fail("timed out: no data for " + QString::number(static_cast<double>(wait.count()) / 1000.0).toStdString() +
             " seconds");
    });
    // Each sign of progress restarts the timer, so the limit applies to silence and not to the
    // whole transfer. With a 30-second wait, a download that gets bytes every 10 seconds may run
    // for many minutes.
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&] { idle.start(wait); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] { idle.start(wait); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        idle.start(wait);
        if (!failure.empty()) return;
        if (status_of() >= 400) {  // the error body is not ours to keep
            fail(http_error(status_of()));
            return;
        }
        // Qt does not support exceptions passing through its signal delivery, so the error is kept
        // as text here and thrown again once the loop has ended.
        try {
            on_data(*reply);
        } catch (const std::exception& e) {
            fail(e.what());
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    idle.start(wait);
    // If the reply has already finished, its signal is gone and nothing would end the loop.
    if (!reply->isFinished()) loop.exec();
    idle.stop();

    const int status = status_of();
    // An error answer without a body never triggers the data handler, so the status is tested
    // again here. It goes before Qt's own error text, which would otherwise be reported in its
    // place.
    if (failure.empty() && status >= 400) failure = http_error(status);
    if (failure.empty() && reply->error() != QNetworkReply::NoError) failure = reply->errorString().toStdString();
    delete reply;
    if (!failure.empty()) throw std::runtime_error(failure);
}

std::string sha256_in_chunks(const fs::path& file) {
    QFile in(QString::fromStdString(platform::path_utf8(file)));
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + platform::path_utf8(file) + ": " + in.errorString().toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    while (!(chunk = in.read(kChunk)).isEmpty()) hash.addData(chunk);
    // A read returns an empty chunk both at the end of the file and on an error; without this test
    // a partly read file would yield a digest as if it were complete.
    if (in.error() != QFileDevice::NoError) throw std::runtime_error("cannot read " + platform::path_utf8(file) + ": " + in.errorString().toStdString());
    return hash.result().toHex().toStdString();
}

using platform::lower_ascii;

}  // namespace

// The machine is held by reference and must outlive the updater.
Updater::Updater(std::string manifest_url_, platform::Machine& machine, UpdateNetworkLimits limits)
    : manifest_url(std::move(manifest_url_)), machine_(machine), limits_(limits) {}

std::optional<nlohmann::ordered_json> Updater::check_for_updates(const std::string& current_version) {
    if (!http_client_available()) {
        logger().debug("Update check skipped: no HTTP client (no Qt application object)");
        return std::nullopt;
    }
    try {
        QByteArray body;
        http_get(manifest_url, limits_.check_wait, [&](QNetworkReply& reply) {
            body += reply.readAll();
            // Tested after every piece, so an oversized answer stops the transfer while it is
            // still running.
            if (body.size() > kManifestLimit) throw std::runtime_error("manifest larger than 1 MiB");
        });
        const auto manifest = platform::parse_json_limited(std::string(body.constBegin(), body.constEnd()));
        if (!manifest.is_object()) throw std::runtime_error("manifest is not a JSON object");

        const auto version = manifest.find("version");
        // A missing, null or empty version means that nothing is published and ends quietly; a
        // version of another type is an error and gets logged.
        if (version == manifest.end() || version->is_null()) return std::nullopt;
        if (!version->is_string()) throw std::runtime_error("'version' is not text");
        const std::string published = version->get<std::string>();
        if (published.empty()) return std::nullopt;

        // Only surrounding blanks are ignored. "1.2.0" with a line break equals "1.2.0", but "1.2"
        // and "1.2.0" are different texts and count as an update.
        const QString theirs = QString::fromStdString(published).trimmed();
        const QString ours = QString::fromStdString(current_version).trimmed();
        if (theirs == ours) return std::nullopt;
        // Any difference counts, a lower published version too: the server decides.
        logger().info("Update available: " + published);
        return manifest;
    } catch (...) {
        logger().debug("Update check failed: " + current_error_text());
    }
    return std::nullopt;
}

std::optional<fs::path> Updater::download_update(const std::string& url, const fs::path& dest,
                                                 const std::optional<std::string>& expected_sha256) {
    // Tested first, so without a digest neither the network nor the file system is touched.
    if (!expected_sha256 || expected_sha256->empty()) {
        logger().error("Refusing to download update: no expected SHA-256 checksum was given");
        return std::nullopt;
    }
    if (!http_client_available()) {
        logger().debug("Update download skipped: no HTTP client (no Qt application object)");
        return std::nullopt;
    }
    try {
        // A bare file name has no parent, and creating a directory from an empty path would fail.
        if (dest.has_parent_path()) fs::create_directories(dest.parent_path());

        QFile out(QString::fromStdString(platform::path_utf8(dest)));
        // The file is opened, and so truncated, only when body data arrives or the request has
        // succeeded. A refused connection or a 404 therefore leaves an existing file as it was.
        // Later calls find it open and do nothing.
        auto open_once = [&] {
            if (!out.isOpen() && !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error("cannot write " + platform::path_utf8(dest) + ": " + out.errorString().toStdString());
        };
        http_get(url, limits_.download_wait, [&](QNetworkReply& reply) {
            open_once();
            while (reply.bytesAvailable() > 0) {
                const QByteArray chunk = reply.read(kChunk);
                // Without this, a read that yields nothing while bytes are still announced would
                // loop forever.
                if (chunk.isEmpty()) break;
                // A short write, as on a full disk, throws; http_get then aborts the transfer and
                // passes the error on.
                if (out.write(chunk) != chunk.size())
                    throw std::runtime_error("cannot write " + platform::path_utf8(dest) + ": " + out.errorString().toStdString());
            }
        });
        open_once();  // an empty body still leaves its (empty) file
        // Writes are buffered, so a write error may show only here; the file must be complete on
        // disk before it is opened again for hashing.
        if (!out.flush()) throw std::runtime_error("cannot write " + platform::path_utf8(dest) + ": " + out.errorString().toStdString());
        out.close();

        // The computed digest is lower-case hex, so the expected one is lowered to match: "AB12"
        // and "ab12" are the same digest. Hashing reads the file back, so it covers what was
        // stored and not just what was received.
        if (sha256_in_chunks(dest) != lower_ascii(*expected_sha256)) {
            logger().error("Downloaded file checksum mismatch");
            return std::nullopt;
        }
        logger().info("Downloaded update to " + platform::path_utf8(dest));
        return dest;
    } catch (...) {
        logger().error("Failed to download update: " + current_error_text());
    }
    return std::nullopt;
}

// True means only that the installer was started; how it ends is not known here.
bool Updater::apply_update(const fs::path& installer_path) {
    try {
        std::error_code ec;
        // With an error code this call does not throw. A path whose status cannot be read counts
        // as not existing in the next test.
        const auto status = fs::status(installer_path, ec);
        if (!fs::exists(status))
            throw std::runtime_error("[Errno 2] No such file or directory: '" + platform::path_utf8(installer_path) + "'");
        // A folder exists too, but cannot be started as a program.
        if (!fs::is_regular_file(status))
            throw std::runtime_error("not a program file: '" + platform::path_utf8(installer_path) + "'");
        if (!machine_.processes().start_detached(machine_.native_path(installer_path), {}))
            throw std::runtime_error("the program could not be started: '" + platform::path_utf8(installer_path) + "'");
        logger().info("Launched updater installer");
        return true;
    } catch (...) {
        logger().error("Failed to launch installer: " + current_error_text());
    }
    return false;
}

}  // namespace quorlin
