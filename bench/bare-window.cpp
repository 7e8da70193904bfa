// Baselines for start-up and memory, bare Qt programs:
//   bench_bare-window          one empty window
//   bench_bare-window texts    a window of the main window's size showing the
//                              texts it shows at start (emoji included), in
//                              plain labels and buttons: what any window with
//                              those texts pays for fonts, emoji and its pixels
// Prints "shown" right after show().
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

namespace {

void fill_with_texts(QMainWindow& window) {
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* title_row = new QHBoxLayout();
    title_row->addWidget(new QLabel("Quorlin Optimizer Pro", central));
    title_row->addStretch();
    title_row->addWidget(new QPushButton("EN", central));
    title_row->addWidget(new QPushButton("⚙️ Settings", central));
    layout->addLayout(title_row);
    auto* counters = new QGridLayout();
    auto* tabs = new QHBoxLayout();
    const char* titles[] = {"SOFTWARE", "DRIVERS", "CLEANUP", "STARTUP"};
    const char* tab_texts[] = {"💻 SOFTWARE", "🔧 DRIVERS", "🧹 CLEANUP", "🚀 STARTUP"};
    for (int i = 0; i < 4; ++i) {
        counters->addWidget(new QLabel(titles[i], central), 0, i);
        counters->addWidget(new QLabel("0", central), 1, i);
        tabs->addWidget(new QPushButton(tab_texts[i], central));
    }
    layout->addLayout(counters);
    layout->addLayout(tabs);
    layout->addWidget(new QLabel("⚡\nScan your system to start optimization", central), 1);
    layout->addWidget(new QLabel("Ready", central));
    layout->addWidget(new QProgressBar(central));
    auto* bottom = new QHBoxLayout();
    bottom->addWidget(new QCheckBox("Select all", central));
    bottom->addWidget(new QLabel("0 items selected", central));
    bottom->addStretch();
    bottom->addWidget(new QPushButton("🔍 Scan System", central));
    bottom->addWidget(new QPushButton("⚡ UPDATE", central));
    layout->addLayout(bottom);
    window.setCentralWidget(central);
    window.setWindowTitle("Quorlin Optimizer Pro");
    window.resize(900, 780);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    if (argc > 1 && std::strcmp(argv[1], "texts") == 0) fill_with_texts(window);
    window.show();
    std::printf("shown\n");
    std::fflush(stdout);
    return app.exec();
}
