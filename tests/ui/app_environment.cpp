// One QApplication for the whole test program, made before the first test and
// gone after the last, with no locale loaded so texts are their keys or defaults.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "core/records.h"
#include "utils/i18n.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        quorlin::register_record_types();
        quorlin::set_application_root({});
        quorlin::load_locale("no-such-language");
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
