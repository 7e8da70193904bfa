// What the user sees of the dialogs and message boxes, measured from their
// pixels: the theme's dark background, text that can be read, check and radio
// states that can be told apart, and the tick inside a ticked box.
//
// Set QUORLIN_THEME_SHOTS to a folder to keep each rendering as a PNG there.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/records.h"
#include "platform/sandbox/sandbox_machine.h"
#include "support/modal.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/styles.h"
#include "utils/i18n.h"

using namespace quorlin;
using namespace quorlin::ui;
using quorlin::test::ModalAnswer;
using quorlin::test::ModalAnswerer;
using quorlin::test::ScopedHome;

namespace {

// ------------------------------------------------------------ measuring

QColor theme_colour(std::string_view name) {
    const std::string_view hex = COLORS.at(name);
    return QColor(QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
}

// WCAG 2 relative luminance and contrast ratio.
double relative_luminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string hex(QRgb rgb) { return QColor(rgb).name(QColor::HexRgb).toUpper().toStdString(); }

// The commonest colour in `area` among the pixels `counted` accepts.
std::optional<QRgb> most_frequent(const QImage& image, const QRect& area,
                                  const std::function<bool(QRgb)>& counted = {}) {
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
            if (!counted || counted(pixel)) ++counts[pixel];
        }
    std::optional<QRgb> best;
    int best_count = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best_count) best = it.key(), best_count = it.value();
    return best;
}

bool whiteish(QRgb rgb) { return qRed(rgb) >= 0xE0 && qGreen(rgb) >= 0xE0 && qBlue(rgb) >= 0xE0; }

// A dialog that scrolls where the screen is small is drawn tall enough to
// show all it holds, so every text in it is read.
QWidget& whole(QWidget& dialog) {
    for (QScrollArea* area : dialog.findChildren<QScrollArea*>()) {
        if (area->window() != &dialog || area->widget() == nullptr) continue;
        const int hidden = area->widget()->sizeHint().height() - area->viewport()->height();
        if (hidden > 0) dialog.resize(dialog.width(), dialog.height() + hidden);
    }
    QCoreApplication::processEvents();
    return dialog;
}

// One thing measured on a dialog, with the least value it must reach.
struct Reading {
    std::string what;
    double value;
    double least;
};

// A dialog as drawn: its pixels, and readings of each text, button and
// indicator in it.
class Rendering {
public:
    explicit Rendering(QWidget& dialog)
        : dialog_(dialog), image_(whole(dialog).grab().toImage().convertToFormat(QImage::Format_RGB32)) {
        background_ = most_frequent(image_, image_.rect()).value_or(0);
    }

    const QImage& image() const { return image_; }
    QRgb background() const { return background_; }

    // Where a rectangle of `widget` lies in the dialog's picture.
    QRect in_dialog(const QWidget& widget, const QRect& local) const {
        return QRect(widget.mapTo(&dialog_, local.topLeft()), local.size());
    }

    // The text in `area` against what it is drawn on: the commonest colour
    // there is the ground; the ink is the colour farthest from it that the
    // glyphs' cores show (a few pixels at least: smoothed edges lie between).
    Reading text_reading(const std::string& what, const QRect& area) const {
        const auto ground = most_frequent(image_, area);
        std::optional<QRgb> ink;
        if (ground) {
            QHash<QRgb, int> counts;
            const QRect inside = area.intersected(image_.rect());
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image_.pixel(x, y) | 0xFF000000u];
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                if (it.key() != *ground && it.value() >= 3 &&
                    (!ink || contrast(it.key(), *ground) > contrast(*ink, *ground)))
                    ink = it.key();
        }
        if (!ink) return {"text of " + what + " (nothing drawn)", 1.0, 4.5};
        return {"text of " + what + " (" + hex(*ink) + " on " + hex(*ground) + ")", contrast(*ground, *ink), 4.5};
    }

    std::vector<Reading> readings() const {
        std::vector<Reading> out;
        for (QLabel* label : dialog_.findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().trimmed().isEmpty()) continue;
            out.push_back(text_reading("label \"" + label->text().toStdString() + "\"",
                                       in_dialog(*label, label->rect())));
        }
        for (QPushButton* button : dialog_.findChildren<QPushButton*>()) {
            // A button that cannot be used now is drawn faded on purpose.
            if (!button->isVisible() || !button->isEnabled()) continue;
            // Inside the border, where the fill and the text are.
            const QRect inner = in_dialog(*button, button->rect().adjusted(4, 4, -4, -4));
            const std::string name = "button \"" + button->text().toStdString() + "\"";
            out.push_back(text_reading(name, inner));
            const QRgb fill = most_frequent(image_, inner).value_or(0);
            out.push_back({"fill of " + name + " is the theme's " + hex(theme_colour("crust").rgb()) + " (" + hex(fill) +
                               ")",
                           fill == theme_colour("crust").rgb() ? 1.0 : 0.0, 1.0});
        }
        add_indicators<QCheckBox>(QStyle::SE_CheckBoxIndicator, QStyle::SE_CheckBoxContents, out);
        add_indicators<QRadioButton>(QStyle::SE_RadioButtonIndicator, QStyle::SE_RadioButtonContents, out);
        return out;
    }

    // The indicator of a check box or radio button, in the dialog's picture.
    QRect indicator(QAbstractButton& button, QStyle::SubElement element) const {
        QStyleOptionButton option;
        option.initFrom(&button);
        return in_dialog(button, button.style()->subElementRect(element, &option, &button));
    }

private:
    template <typename Button>
    void add_indicators(QStyle::SubElement indicator_element, QStyle::SubElement text_element,
                        std::vector<Reading>& out) const {
        std::vector<Button*> ticked, unticked;
        for (Button* button : dialog_.template findChildren<Button*>()) {
            if (!button->isVisible()) continue;
            (button->isChecked() ? ticked : unticked).push_back(button);
            QStyleOptionButton option;
            option.initFrom(button);
            const QRect text = in_dialog(*button, button->style()->subElementRect(text_element, &option, button));
            out.push_back(text_reading("\"" + button->text().toStdString() + "\"", text));
        }
        for (Button* button : ticked) {
            const std::string name = "\"" + button->text().toStdString() + "\"";
            const QRect on = indicator(*button, indicator_element);
            // The state is what tells a ticked indicator from an unticked one
            // of the same kind: their most different pixels.
            if (unticked.empty()) {
                out.push_back({"an unticked twin of " + name + " to compare with", 0.0, 1.0});
            } else {
                const QRect off = indicator(*unticked.front(), indicator_element);
                double state = 1.0;
                for (int y = 0; y < std::min(on.height(), off.height()); ++y)
                    for (int x = 0; x < std::min(on.width(), off.width()); ++x)
                        state = std::max(state, contrast(image_.pixel(on.topLeft() + QPoint(x, y)),
                                                         image_.pixel(off.topLeft() + QPoint(x, y))));
                out.push_back({"ticked against unticked indicator of " + name, state, 3.0});
            }
            double against_ground = 1.0;
            for (int y = on.top(); y <= on.bottom(); ++y)
                for (int x = on.left(); x <= on.right(); ++x)
                    against_ground = std::max(against_ground, contrast(image_.pixel(x, y), background_));
            out.push_back({"ticked indicator of " + name + " against the background", against_ground, 3.0});
            if constexpr (std::is_same_v<Button, QCheckBox>) {
                const int tick = tick_pixels(on);
                out.push_back({"white tick pixels inside the blue box of " + name, double(tick), 6.0});
            }
        }
    }

    // White-ish pixels inside the blue square of a ticked box.
    int tick_pixels(const QRect& indicator_area) const {
        const QRgb blue = theme_colour("blue").rgb();
        QRect box;
        for (int y = indicator_area.top(); y <= indicator_area.bottom(); ++y)
            for (int x = indicator_area.left(); x <= indicator_area.right(); ++x)
                if ((image_.pixel(x, y) | 0xFF000000u) == blue) box |= QRect(x, y, 1, 1);
        int count = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (whiteish(image_.pixel(x, y))) ++count;
        return count;
    }

    QWidget& dialog_;
    QImage image_;
    QRgb background_ = 0;
};

void keep_shot(const QImage& image, const std::string& name) {
    const QString folder = qEnvironmentVariable("QUORLIN_THEME_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(QString::fromStdString(name) + ".png"));
}

// ------------------------------------------------------------ the dialogs

struct Opened {
    std::vector<Reading> readings;
    QRgb background = 0;
    bool seen = false;
};

class ThemeTest;

struct DialogCase {
    const char* name;
    // What the window's store holds before it is built.
    std::vector<std::pair<std::string, json>> settings;
    // Makes the dialog appear (the window is built first unless it is the one
    // that opens it).
    std::function<void(ThemeTest&)> open;
};

class ThemeTest : public ::testing::TestWithParam<std::tuple<DialogCase, const char*>> {
public:
    void SetUp() override {
        // As the program does before its window exists.
        apply_application_theme();
        // The real locales, in a root of the test's own: the window writes its
        // icon into the application root.
        const std::filesystem::path root = home.path() / "app";
        std::filesystem::create_directories(root / "config");
        std::filesystem::copy(std::filesystem::path(QUORLIN_SOURCE_DIR) / "src" / "config" / "locales",
                              root / "config" / "locales");
        set_application_root(root);
        ASSERT_TRUE(set_language(language()));
        machine = platform::SandboxMachine::create(home.path() / "machine");
        store = std::make_unique<Settings>(machine->home());
        store->set("first_run", false);
        store->set("confirm_recycle_bin", false);
        store->set("auto_check_updates", false);
        store->set("language", language());
        for (const auto& [key, value] : std::get<0>(GetParam()).settings) store->set(key, value);
    }
    void TearDown() override {
        window.reset();
        qApp->setStyleSheet(QString());
        set_application_root({});
        load_locale("no-such-language");
        EXPECT_EQ(modals.pending(), 0u) << "the dialog never appeared";
        for (const auto& m : modals.unexpected())
            ADD_FAILURE() << "unexpected modal " << m.class_name.toStdString() << " \"" << m.title.toStdString() << "\"";
    }

    std::string language() const { return std::get<1>(GetParam()); }

    void build_window() {
        // No backup manager: its stand-in makes no backup, so a cleanup asks.
        window = std::make_unique<MainWindow>(WindowServices{*machine, store.get(), nullptr, nullptr});
    }

    // Loads the lists, shows `tab` and ticks its cards.
    void tick_on(const char* tab, ScanResults results) {
        window->on_scan_complete(results);
        window->switch_tab(tab);
        QAbstractItemModel* list = window->findChild<QListView*>("item_list")->model();
        for (int row = 0; row < list->rowCount(); ++row)
            list->setData(list->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    }

    ScopedHome home;
    std::unique_ptr<platform::SandboxMachine> machine;
    std::unique_ptr<Settings> store;
    std::unique_ptr<MainWindow> window;
    ModalAnswerer modals;
};

ScanResults with_driver() {
    ScanResults results;
    DriverUpdate driver{"Intel Wi-Fi", "Network adapter", "update-1", 1, 2.5, false};
    results.drivers = {DriverItem::from(driver)};
    return results;
}

ScanResults with_cleanup() {
    ScanResults results;
    CleanupItem item;
    item.name = "Temporary files";
    item.description = "Temporary files files";
    item.path = "C:\\Temp";
    item.item_type = "folder";
    item.size_mb = 1.5;
    item.file_count = 3;
    results.cleanup = {item};
    return results;
}

// Names the case in the test's output.
void PrintTo(const DialogCase& dialog_case, std::ostream* os) { *os << dialog_case.name; }

const DialogCase kDialogs[] = {
    // Opens while the window is being built, before the window has its sheet.
    {"welcome_wizard",
     {{"first_run", true}, {"backup_before_clean", true}, {"auto_check_updates", false}},
     [](ThemeTest& t) { t.build_window(); }},
    {"language_dialog", {}, [](ThemeTest& t) {
         t.build_window();
         t.window->show_language_dialog();
     }},
    {"settings_dialog",
     {{"backup_before_clean", true}, {"confirm_recycle_bin", false}, {"auto_check_updates", true},
      {"enable_driver_updates", false}},
     [](ThemeTest& t) {
         t.build_window();
         t.window->show_settings_dialog();
     }},
    {"driver_update_question", {{"enable_driver_updates", false}}, [](ThemeTest& t) {
         t.build_window();
         t.tick_on("drivers", with_driver());
         t.window->start_action();
     }},
    {"backup_failed_question", {{"backup_before_clean", true}}, [](ThemeTest& t) {
         t.build_window();
         t.tick_on("cleanup", with_cleanup());
         t.window->start_action();
     }},
    {"action_summary", {}, [](ThemeTest& t) {
         t.build_window();
         t.window->on_action_complete(2, 3);
     }},
    {"action_error_box", {}, [](ThemeTest& t) {
         t.build_window();
         t.window->on_action_error("The disk is full");
     }},
    {"scan_error_box", {}, [](ThemeTest& t) {
         t.build_window();
         t.window->on_scan_error("winget timed out");
     }},
};

TEST_P(ThemeTest, DialogIsDarkReadableAndShowsItsStates) {
    const DialogCase& dialog_case = std::get<0>(GetParam());
    const std::string name = language() + "-" + dialog_case.name;
    Opened opened;
    modals.expect(ModalAnswer::with([&](QDialog& dialog) {
        opened.seen = true;
        const Rendering rendering(dialog);
        keep_shot(rendering.image(), name);
        opened.background = rendering.background();
        opened.readings = rendering.readings();
        dialog.reject();
    }));
    dialog_case.open(*this);
    ASSERT_TRUE(opened.seen);

    EXPECT_EQ(hex(opened.background), hex(theme_colour("base").rgb())) << "the dialog's background";
    ASSERT_FALSE(opened.readings.empty());
    for (const Reading& reading : opened.readings)
        EXPECT_GE(reading.value, reading.least) << name << ": " << reading.what;
}

INSTANTIATE_TEST_SUITE_P(EnglishAndTurkish, ThemeTest,
                         ::testing::Combine(::testing::ValuesIn(kDialogs), ::testing::Values("en", "tr")),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    std::get<1>(param_info.param);
                         });

// ------------------------------------------------------------ the tick itself

// The tick as CHECKMARK_SVG describes it (its path of M and L commands, stroke
// width, round ends), drawn white at `scale` times its 12 x 10 size.
QImage draw_checkmark_svg(int scale) {
    const QString svg = QString::fromStdString(CHECKMARK_SVG);
    const auto number = [&](const char* attribute) {
        return QRegularExpression(QString("%1=\"([0-9.]+)\"").arg(attribute)).match(svg).captured(1).toDouble();
    };
    QImage image(int(number("width")) * scale, int(number("height")) * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainterPath path;
    const QString data = QRegularExpression(" d=\"([^\"]+)\"").match(svg).captured(1);
    auto commands = QRegularExpression("([ML])\\s*([0-9.]+)\\s+([0-9.]+)").globalMatch(data);
    while (commands.hasNext()) {
        const auto command = commands.next();
        const QPointF point(command.captured(2).toDouble(), command.captured(3).toDouble());
        if (command.captured(1) == "M")
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.setPen(QPen(Qt::white, number("stroke-width"), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(CheckMarkImages, AreTheSvgTickAtOneAndTwoTimesItsSize) {
    const QString resource = QString::fromUtf8(CHECKMARK_RESOURCE.data(), qsizetype(CHECKMARK_RESOURCE.size()));
    const struct {
        int scale;
        QString file;
    } cases[] = {{1, resource}, {2, QString(resource).replace(".png", "@2x.png")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QImage shipped = QImage(c.file).convertToFormat(QImage::Format_ARGB32);
        const QImage expected = draw_checkmark_svg(c.scale);
        ASSERT_FALSE(shipped.isNull()) << "not compiled into the program";
        ASSERT_EQ(shipped.size(), QSize(12, 10) * c.scale);
        int opaque = 0;
        for (int y = 0; y < shipped.height(); ++y)
            for (int x = 0; x < shipped.width(); ++x) {
                const QRgb got = shipped.pixel(x, y), want = expected.pixel(x, y);
                EXPECT_LE(std::abs(qAlpha(got) - qAlpha(want)), 8) << x << "," << y;
                if (qAlpha(got) > 0) {
                    EXPECT_TRUE(whiteish(got)) << x << "," << y;
                }
                if (qAlpha(got) == 255) ++opaque;
            }
        EXPECT_GE(opaque, 6 * c.scale * c.scale) << "a tick, not a few specks";
    }
}

// The ticked box as drawn on a screen of twice the density. Only meaningful in
// a process started at that density, which the next test starts.
TEST(CheckMarkAtTwoTimes, TickIsTheTwoTimesImage) {
    if (qApp->devicePixelRatio() < 2.0) GTEST_SKIP() << "runs at QT_SCALE_FACTOR=2 only";
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* box = new QCheckBox(&host);
    box->setChecked(true);
    layout->addWidget(box);
    host.setStyleSheet(CATPPUCCIN_MOCHA);
    host.show();
    QApplication::processEvents();

    const QImage shot = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    keep_shot(shot, "ticked-box-at-2x");
    const QRgb blue = theme_colour("blue").rgb();
    QRect square;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) | 0xFF000000u) == blue) square |= QRect(x, y, 1, 1);
    ASSERT_EQ(square.size(), QSize(44, 44)) << "the 22 px indicator in device pixels";

    // The 2x image laid on the blue square matches the drawing where it lies;
    // the 1x image blown up would not.
    QImage expected(square.size(), QImage::Format_RGB32);
    expected.fill(blue);
    QImage tick(QString::fromUtf8(CHECKMARK_RESOURCE.data(), qsizetype(CHECKMARK_RESOURCE.size()))
                    .replace(".png", "@2x.png"));
    ASSERT_EQ(tick.size(), QSize(24, 20)) << "the 2x image is not compiled in";
    tick.setDevicePixelRatio(1.0);  // compared pixel for pixel, not at its own density
    int white = 0;
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x) white += whiteish(shot.pixel(x, y)) ? 1 : 0;
    EXPECT_GE(white, 4 * 6) << "a plain blue square: the tick is not drawn";
    double best = 1e9;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            QImage candidate = expected;
            QPainter painter(&candidate);
            painter.drawImage(QPoint((44 - 24) / 2 + dx, (44 - 20) / 2 + dy), tick);
            painter.end();
            double difference = 0;
            for (int y = 4; y < 40; ++y)
                for (int x = 4; x < 40; ++x) {
                    const QRgb a = candidate.pixel(x, y), b = shot.pixel(square.left() + x, square.top() + y);
                    difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                                  std::abs(qBlue(a) - qBlue(b));
                }
            best = std::min(best, difference / (36.0 * 36.0 * 3.0));
        }
    EXPECT_LT(best, 2.0) << "mean difference per channel from the 2x image";
}

TEST(CheckMarkImages, HighDensityScreensGetTheTwoTimesTick) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_SCALE_FACTOR", "2");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CheckMarkAtTwoTimes.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
}

// The application's sheet is the window's sheet with the dialogs' rules after
// it: nothing of the window's theme is dropped or changed.
TEST(ApplicationStyleSheet, IsTheWindowSheetFollowedByTheDialogRules) {
    ASSERT_TRUE(APPLICATION_STYLE_SHEET.startsWith(WINDOW_STYLE_SHEET));
    ASSERT_TRUE(WINDOW_STYLE_SHEET.startsWith(CATPPUCCIN_MOCHA));
    const QString dialogs = APPLICATION_STYLE_SHEET.mid(WINDOW_STYLE_SHEET.size());
    EXPECT_TRUE(dialogs.contains(QStringLiteral("QDialog {\n    background-color: #1E1E2E;\n}")));
    EXPECT_FALSE(dialogs.contains("${"));
    EXPECT_FALSE(APPLICATION_STYLE_SHEET.contains("data:")) << "Qt draws no data: URL";

    apply_application_theme();
    EXPECT_EQ(qApp->styleSheet(), APPLICATION_STYLE_SHEET);
    qApp->setStyleSheet(QString());
}

// Under the application's theme the window carries no copy of its own sheet,
// and its parts look as they do with one.
TEST(ApplicationStyleSheet, TheWindowLooksTheSameUnderItWithoutACopy) {
    ScopedHome home;
    auto machine = platform::SandboxMachine::create(home.path() / "machine");
    Settings store(machine->home());
    store.set("first_run", false);
    std::map<std::string, QRgb> colours[2];
    for (const bool themed_application : {false, true}) {
        if (themed_application) apply_application_theme();
        MainWindow window(WindowServices{*machine, &store, nullptr, nullptr});
        EXPECT_EQ(window.styleSheet().isEmpty(), themed_application);
        for (const char* name : {"title_label", "status_label", "selected_count_label", "stat_title", "stat_value"}) {
            auto* label = window.findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr) << name;
            label->ensurePolished();
            colours[themed_application][name] = label->palette().color(QPalette::WindowText).rgb();
        }
        qApp->setStyleSheet(QString());
    }
    EXPECT_EQ(colours[0], colours[1]);
    EXPECT_EQ(colours[1]["title_label"], theme_color("blue").rgb());
    EXPECT_EQ(colours[1]["stat_title"], theme_color("blue").rgb());  // the first counter's accent
}

}  // namespace
