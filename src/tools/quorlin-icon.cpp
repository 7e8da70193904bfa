// Draws the application icon beside this program when it is missing and says
// where it is.

#include <QCoreApplication>
#include <QGuiApplication>
#include <exception>
#include <filesystem>
#include <iostream>

#include "utils/i18n.h"
#include "utils/logging.h"
#include "ui/icon.h"

int main(int argc, char* argv[]) {
    try {
        // A headless tool: without a display the offscreen platform still
        // gives the default font the letter is drawn in.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        quorlin::set_application_root(std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()));

        const auto path = quorlin::get_or_create_icon();
        if (path) {
            std::cout << "✓ Icon created: " << path->string() << std::endl;
            return 0;
        }
        std::cout << "Could not create icon" << std::endl;
        return 1;
    } catch (...) {
        std::cout << "Error: " << quorlin::current_error_text() << std::endl;
    }
    return 1;
}
