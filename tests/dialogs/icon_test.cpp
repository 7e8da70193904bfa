/*
 * Tests the drawing of the application icon, a blue circle with a white T, and the lookup that
 * returns an existing Quorlin.ico or draws a new one. Pictures are checked by pixel: read_ico
 * loads a written file, expect_circle probes fixed points and white_box finds the letter. The
 * fixture points two process-wide settings, the application root and the current directory, at
 * different temporary folders, so the place where a file lands shows which of them was used. The
 * last test runs the separate quorlin-icon program instead of calling the functions.
 */
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/qt_app.h"
#include "support/test_env.h"
#include "utils/i18n.h"
#include "ui/icon.h"

using namespace quorlin;
using quorlin::test::read_file;
using quorlin::test::ScopedHome;
using quorlin::test::write_file;

namespace {

const QColor kBlue(137, 180, 250, 255);

// A failed read is recorded as a test failure but does not stop the caller, which then gets a null
// image of size 0 x 0. ASSERT_ macros cannot be used here, since they need a function returning
// void.
QImage read_ico(const std::filesystem::path& path) {
    QImageReader reader(QString::fromStdString(path.string()), "ico");
    QImage image = reader.read();
    EXPECT_FALSE(image.isNull()) << path << ": " << reader.errorString().toStdString();
    // One unpremultiplied 8-bit format, so the exact colour and alpha comparisons do not depend on
    // how the file stored its pixels.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// White pixels of the letter, as a box; empty when there are none.
QRect white_box(const QImage& image) {
    // A null QRect united with another gives the other one, so the first white pixel starts the
    // box. White at (120, 110) and (135, 125) alone gives a box of 16 x 16. Blended edge pixels
    // are not pure white and do not count.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(255, 255, 255, 255)) box |= QRect(x, y, 1, 1);
    return box;
}

// The probes are placed relative to the edges and the middle, so one list serves every size
// tested. At size 16 the lowest blue probe is (8, 12) and the transparent one under it is (8, 13),
// which pins the rim to the pixel. The centre is not probed because the letter may cover it.
void expect_circle(const QImage& image) {
    const int s = image.width();
    // A failure here leaves only this helper; the calling test carries on.
    ASSERT_EQ(image.height(), s);
    // Corners stay transparent, the inset circle is opaque blue.
    for (const QPoint p : {QPoint(0, 0), QPoint(s - 1, 0), QPoint(0, s - 1), QPoint(s - 1, s - 1), QPoint(2, s / 2),
                           QPoint(s / 2, s - 3), QPoint(4, 4), QPoint(s - 4, s - 4)})
        EXPECT_EQ(image.pixelColor(p).alpha(), 0) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(5, s / 2), QPoint(s - 6, s / 2), QPoint(s / 2, 5), QPoint(s / 2, s - 6),
                           QPoint(s / 2, s / 2 + s / 4)})
        EXPECT_EQ(image.pixelColor(p), kBlue) << p.x() << "," << p.y();
}

// The application root (where the icon is written) and a clean working
// directory, both temporary; restored afterwards.
class IconTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_dir_.isValid() && cwd_dir_.isValid());
        // Both old values are saved before either setting is changed, so TearDown can put them
        // back.
        previous_root_ = application_root();
        previous_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(cwd_dir_.path().toStdString());
        root_ = std::filesystem::path(root_dir_.path().toStdString());
        set_application_root(root_);
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the process has already left cwd_dir_
        // when QTemporaryDir deletes it.
        std::filesystem::current_path(previous_cwd_);
        set_application_root(previous_root_.value_or(std::filesystem::path()));
    }

    ScopedHome home_;
    QTemporaryDir root_dir_, cwd_dir_;
    std::filesystem::path root_;
    std::optional<std::filesystem::path> previous_root_;
    std::filesystem::path previous_cwd_;
};

TEST_F(IconTest, MissingIconIsDrawnWrittenAndThenReused) {
    const auto target = root_ / "Quorlin.ico";
    const auto first = get_or_create_icon();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, target);
    ASSERT_TRUE(std::filesystem::exists(target));

    const QImage image = read_ico(target);
    ASSERT_EQ(image.size(), QSize(256, 256));
    expect_circle(image);
    // A small white "T" about ten pixels above the centre.
    const QRect letter = white_box(image);
    ASSERT_FALSE(letter.isEmpty());
    EXPECT_LT(letter.width(), 40);
    EXPECT_LT(letter.height(), 40);
    // The box centre has to lie at x 122 to 134 and y 99 to 127: above the middle, but by less
    // than 30 pixels.
    EXPECT_NEAR(letter.center().x(), 128, 6);
    EXPECT_LT(letter.center().y(), 128);
    EXPECT_GT(letter.center().y(), 128 - 30);

    // Reused from now on: the file is neither read, redrawn nor checked.
    write_file(target, "not an icon");
    const auto second = get_or_create_icon();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, target);
    EXPECT_EQ(read_file(target), "not an icon");
}

TEST_F(IconTest, AGivenDirectoryIsOnlyLookedIn) {
    QTemporaryDir other;
    const auto other_dir = std::filesystem::path(other.path().toStdString());

    // Nothing there: the icon is drawn into the application root all the same.
    const auto drawn = get_or_create_icon(other_dir);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(*drawn, root_ / "Quorlin.ico");
    EXPECT_FALSE(std::filesystem::exists(other_dir / "Quorlin.ico"));

    // An icon there is used as it is.
    write_file(other_dir / "Quorlin.ico", "theirs");
    // With the root's copy gone, the path can only come from other_dir, and a needless redraw
    // would show up as a new file in the root.
    std::filesystem::remove(root_ / "Quorlin.ico");
    const auto found = get_or_create_icon(other_dir);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, other_dir / "Quorlin.ico");
    EXPECT_FALSE(std::filesystem::exists(root_ / "Quorlin.ico"));
}

TEST_F(IconTest, WithoutARootTheCurrentDirectoryIsUsed) {
    // An empty path stands for no root at all.
    set_application_root(std::filesystem::path());
    const auto path = get_or_create_icon();
    ASSERT_TRUE(path.has_value());
    // equivalent() compares the directories themselves, not their spelling, so a temporary path
    // that goes through a symbolic link still matches.
    EXPECT_TRUE(std::filesystem::equivalent(path->parent_path(), cwd_dir_.path().toStdString()));
    EXPECT_EQ(read_ico(*path).size(), QSize(256, 256));
}

TEST_F(IconTest, AnUnwritableRootGivesNothingAndSaysWhyOnStandardOutput) {
    // A regular file where a folder should be: no user, root included, can write below it.
    write_file(root_ / "blocker", "x");
    set_application_root(root_ / "blocker" / "app");

    // Called before the capture starts, so the captured text comes from get_or_create_icon alone.
    // That function turns the same failure into an empty result and a message naming the path.
    EXPECT_THROW(create_app_icon(), std::runtime_error);

    testing::internal::CaptureStdout();
    const auto path = get_or_create_icon();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(path.has_value());
    EXPECT_NE(out.find("Could not create the icon with the image library: "), std::string::npos) << out;
    EXPECT_NE(out.find("blocker"), std::string::npos) << out;
}

TEST_F(IconTest, AFailedWriteLeavesTheOldFileWhole) {
    // A directory in the target's place cannot be replaced by a file.
    std::filesystem::create_directories(root_ / "Quorlin.ico");
    EXPECT_THROW(create_app_icon(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "Quorlin.ico"));
    // The directory must be the only entry: a helper file made for the write may not outlive its
    // failure.
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        EXPECT_EQ(entry.path().filename(), "Quorlin.ico") << "left behind: " << entry.path();
}

TEST_F(IconTest, SizesWriteTheirOwnPictureAndOddSizesAreRefused) {
    for (const int size : {16, 48, 256}) {
        SCOPED_TRACE(size);
        const auto path = create_app_icon(size);
        const QImage image = read_ico(path);
        EXPECT_EQ(image.size(), QSize(size, size));
        expect_circle(image);
    }
    // 16 and 256 are accepted above while 8 and 257 are refused here. An ICO entry keeps each side
    // in one byte, with 0 meaning 256, so 257 cannot be stored. std::invalid_argument is not a
    // std::runtime_error, which keeps a bad size apart from a failed write.
    for (const int size : {0, -5, 8, 257, 1024}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(create_app_icon(size), std::invalid_argument);
    }
}

TEST_F(IconTest, WithoutTheLetterOnlyTheCircleIsDrawn) {
    const QImage plain = draw_app_icon(256, /*with_letter=*/false);
    expect_circle(plain);
    EXPECT_TRUE(white_box(plain).isEmpty());
    // The same search does find the letter in the default drawing, so the empty box above is not
    // just a search that misses.
    EXPECT_FALSE(white_box(draw_app_icon(256)).isEmpty());
}

TEST_F(IconTest, TheSimpleVariantDrawsNothing) {
    EXPECT_FALSE(create_app_icon_simple().has_value());
    EXPECT_TRUE(std::filesystem::is_empty(root_));
}

// The stand-alone program draws the icon beside itself.
TEST_F(IconTest, StandAloneProgramCreatesThenReportsTheIcon) {
    const std::filesystem::path built = std::filesystem::path(QUORLIN_BINARY_DIR) / "bin" / "quorlin-icon";
    if (!std::filesystem::exists(built)) GTEST_SKIP() << "build the quorlin-icon target first: " << built;
    const auto program = root_ / "quorlin-icon";
    // The copy makes the program's own folder the temporary root. It is started from cwd_dir_, so
    // an icon in root_ shows that it goes by its own location; the root set in this process does
    // not reach the child.
    std::filesystem::copy_file(built, program);
    const auto target = root_ / "Quorlin.ico";

    // The same line is expected from both runs, although only the first one creates the file. The
    // comparison is exact, so any other text on standard output fails the test.
    const std::string expected_out = "✓ Icon created: " + target.string() + "\n";
    auto run = [&] {
        QProcess p;
        p.setWorkingDirectory(cwd_dir_.path());
        p.start(QString::fromStdString(program.string()), {});
        EXPECT_TRUE(p.waitForFinished(60000)) << p.errorString().toStdString();
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_EQ(p.readAllStandardOutput().toStdString(), expected_out);
    };

    run();
    ASSERT_TRUE(std::filesystem::exists(target));
    const QImage image = read_ico(target);
    ASSERT_EQ(image.size(), QSize(256, 256));
    EXPECT_FALSE(white_box(image).isEmpty()) << "the letter is drawn without a display too";

    // Present: reported again, left as it is.
    write_file(target, "kept");
    run();
    EXPECT_EQ(read_file(target), "kept");
}

}  // namespace
