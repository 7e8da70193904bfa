// Starts a program repeatedly and measures, per run, the time from process start
// until its window is shown, and its peak resident memory once idle.
//   bench_startup <ours|bare> <program> <runs> [program arguments...]
// "ours" is shown when its log reaches "Starting event loop..." (logged right
// after show()); "bare" prints "shown". Prints "<median seconds> <median peak kB>".
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

long peak_rss_kb(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) return 2;
    const bool ours = std::string(argv[1]) == "ours";
    const QString program = QString::fromLocal8Bit(argv[2]);
    const int runs = std::atoi(argv[3]);
    QStringList arguments;
    for (int i = 4; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    std::vector<double> times;
    std::vector<long> rss;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        QDir(home.path()).mkpath(".quorlin_optimizer");
        QFile settings(home.path() + "/.quorlin_optimizer/settings.json");
        settings.open(QIODevice::WriteOnly);
        settings.write("{\"first_run\": false}");
        settings.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("TEMP", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("QUORLIN_SANDBOX");
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        if (!process.waitForStarted()) return 1;
        const QString log = home.path() + "/Quorlin_Error.log";
        bool shown = false;
        while (!shown && timer.elapsed() < 30000) {
            if (ours) {
                QFile f(log);
                if (f.open(QIODevice::ReadOnly) && f.readAll().contains("Starting event loop...")) shown = true;
            } else {
                process.waitForReadyRead(1);
                if (process.readAllStandardOutput().contains("shown")) shown = true;
            }
            if (!shown) QThread::usleep(200);
        }
        times.push_back(timer.nsecsElapsed() / 1e9);
        QThread::msleep(500);  // idle with the window shown
        rss.push_back(peak_rss_kb(process.processId()));
        process.kill();
        process.waitForFinished();
        if (!shown) return 1;
    }
    std::printf("%.6f %ld\n", median(times), median(rss));
    return 0;
}
