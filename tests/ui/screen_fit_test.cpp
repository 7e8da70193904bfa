// The window on the screens Windows laptops have: inside the free area of the
// screen, frame and all, at the scalings Windows offers, and where the user
// left it when it comes back.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include "window_fixture.h"

namespace quorlin::test {
namespace {

// Every control of a shown window, in screen coordinates.
std::vector<std::pair<QString, QRect>> controls(const QWidget& window) {
    std::vector<std::pair<QString, QRect>> out;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow() || widget->objectName().isEmpty()) continue;
        out.emplace_back(widget->objectName(), QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    }
    return out;
}

void expect_inside(const QWidget& window, const QRect& room) {
    EXPECT_TRUE(room.contains(window.frameGeometry()))
        << "window " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on " << room.width() << "x"
        << room.height();
    for (const auto& [name, rect] : controls(window))
        EXPECT_TRUE(room.contains(rect)) << name.toStdString() << " at " << rect.y() << "+" << rect.height();
}

// Runs in a child process on the screen its parent chose.
class ScreenFit : public UiTest {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QUORLIN_FIT_SCREEN")) GTEST_SKIP() << "runs on a chosen screen only";
        UiTest::SetUp();
    }
};

TEST_F(ScreenFit, EveryControlIsInsideTheScreenAndThePlaceIsRemembered) {
    QRect left_at;
    {
        auto window = make_window();
        window->show();
        settle();
        const QRect room = window->screen()->availableGeometry();
        expect_inside(*window, room);
        // The list gave up height, nothing else did.
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->isVisible() && widget != item_list(*window) && !widget->isWindow()) {
                EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << widget->objectName().toStdString();
            }
        }
        // The user moves it a little and makes it narrower.
        window->resize(window->width() - 10, window->height() - 10);
        window->move(room.topLeft());
        settle();
        left_at = window->geometry();
        window->close();
    }
    {
        auto window = make_window();
        window->show();
        settle();
        EXPECT_EQ(window->geometry(), left_at) << "where it was left";
        window->close();
    }
    // A place on a screen that is gone is not used.
    {
        auto window = make_window();
        window->show();
        settle();
        window->move(window->screen()->geometry().right() + 500, 0);
        settle();
        window->close();
    }
    auto window = make_window();
    window->show();
    settle();
    expect_inside(*window, window->screen()->availableGeometry());
}

TEST(ScreenFitOnLaptops, TheWindowFitsCommonScreensAndScalings) {
    const struct {
        int width, height;  // the free area above a 40-pixel taskbar
        const char* scale;
    } screens[] = {
        {1366, 728, "1"}, {1280, 680, "1"}, {1366, 728, "1.25"}, {1366, 728, "1.5"}, {1280, 680, "1.25"},
        {1280, 680, "1.5"}, {1920, 1040, "1"},
    };
    QTemporaryDir dir;
    for (const auto& s : screens) {
        const std::string title = std::to_string(s.width) + "x" + std::to_string(s.height) + " at " + s.scale;
        SCOPED_TRACE(title);
        // Named from the child's working folder: the platform's options are
        // separated by colons, which a Windows path has after its drive.
        const QString config_name = QString::fromStdString("screen-" + std::to_string(s.width) + ".json");
        const QString config = dir.filePath(config_name);
        QJsonObject screen{{"name", "laptop"}, {"x", 0},          {"y", 0},  {"width", s.width}, {"height", s.height},
                           {"logicalDpi", 96}, {"logicalBaseDpi", 96}, {"dpr", 1}};
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}, {"windowFrameMargins", true}}).toJson());
        file.close();

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config_name);
        environment.insert("QT_SCALE_FACTOR", s.scale);
        environment.insert("QUORLIN_FIT_SCREEN", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setWorkingDirectory(dir.path());
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ScreenFit.*"});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
        EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
    }
}

}  // namespace
}  // namespace quorlin::test
