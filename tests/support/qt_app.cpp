/*
 * Gives the test binary its single QApplication and a temporary working folder, and takes both
 * down after the last test. SetUp fills the hidden State and remembers the launch folder in a
 * file-level variable, which TearDown uses to step back out before the temporary folder is
 * deleted.
 */
#include "support/qt_app.h"

#include <QApplication>
#include <QTemporaryDir>
#include <filesystem>

#include "core/records.h"

namespace quorlin::test {

namespace {
std::filesystem::path g_launch_directory;
}  // namespace

std::filesystem::path launch_directory() { return g_launch_directory; }

struct QtApplicationEnvironment::State {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> working_dir;
};

QtApplicationEnvironment::QtApplicationEnvironment() : state_(std::make_unique<State>()) {}
QtApplicationEnvironment::~QtApplicationEnvironment() = default;

void QtApplicationEnvironment::SetUp() {
    // Tests never need a display; a run by hand should not either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication refers to argc and argv for as long as it lives, so they are static and outlast
    // SetUp.
    static int argc = 1;
    static char name[] = "quorlin-tests";
    static char* argv[] = {name, nullptr};
    state_->app = std::make_unique<QApplication>(argc, argv);
    register_record_types();

    state_->working_dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(state_->working_dir->isValid()) << state_->working_dir->errorString().toStdString();
    g_launch_directory = std::filesystem::current_path();
    std::filesystem::current_path(state_->working_dir->path().toStdString());
}

void QtApplicationEnvironment::TearDown() {
    // Still empty when SetUp stopped at its assertion; there is no move to undo then.
    if (!g_launch_directory.empty()) std::filesystem::current_path(g_launch_directory);
    state_->working_dir.reset();
    state_->app.reset();
}

}  // namespace quorlin::test
