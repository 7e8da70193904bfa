#pragma once
// The one Qt application of a test binary. A test file that needs Qt's event
// loop, widgets or meta-types includes this header; that alone installs the
// environment, once per binary however many files include it. (A registration
// inside the support library would never be linked: nothing refers to it.)
//
// Before the first test it makes the QApplication (on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise), registers the record types that
// cross threads in signals, and moves the process into a temporary working
// folder, so that whatever code writes beside itself (the window's icon, for
// one) is gone after the last test. No locale is loaded and no application
// root is set: texts are their keys or defaults.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace quorlin::test {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    QtApplicationEnvironment();
    ~QtApplicationEnvironment() override;
    void SetUp() override;
    void TearDown() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The working folder the binary was started in (empty before the environment
// is set up).
std::filesystem::path launch_directory();

inline ::testing::Environment* const qt_application_environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace quorlin::test
