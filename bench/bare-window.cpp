// Baseline for start-up and memory: a bare Qt program showing one empty window.
#include <QApplication>
#include <QMainWindow>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    std::printf("shown\n");
    std::fflush(stdout);
    return app.exec();
}
