#include <QApplication>
#include <QMainWindow>

#include "utils/logging.h"

int main(int argc, char** argv) {
    quorlin::setup_logger();
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    return app.exec();
}
