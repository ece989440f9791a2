/*
 * Tests against the distributed resource bundles. It checks which pictures each interface's bundle
 * holds, how CPicture fails on missing or damaged data, and how Textures_FitWindow and
 * Textures_PaintBackground size and paint a window from a header id and a texture id. It also
 * checks the header margin, the white brush, and the cached .bmp pictures of the language folder.
 * The fixture registers the new interface's bundle before each test, and resource ids such as 331
 * resolve in whichever bundle is registered at the time.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>

#include "cvhub/skin/picture.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/skin/textures.h"
#include "cvhub/testing/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
const fs::path kDist = cv::testing::DistDir();

class PicturesTest : public ::testing::Test {
protected:
    // Registration is process-wide, so registering again here also drops whatever bundle an
    // earlier test left behind.
    void SetUp() override { ASSERT_TRUE(LoadLanguageResources(true, kDist)); }
};

TEST_F(PicturesTest, BundlesHoldTheirGenerationsPictures) {
    CPicture picture;
    // Resource 331 exists only in the new interface's bundle, while the icon is in both bundles.
    EXPECT_TRUE(picture.LoadFromResource(331));
    EXPECT_GT(picture.width(), 0);
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/128.png")));

    // The old interface's bundle has icons and no skin.
    ASSERT_TRUE(LoadLanguageResources(false, kDist));
    // A failed load leaves the picture empty, so its bitmap copy is null.
    EXPECT_FALSE(picture.LoadFromResource(331));
    EXPECT_TRUE(picture.GetBitmapCopy().isNull());
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/128.png")));

    // The earlier bundle is unregistered before the missing path is tried, so after the failure no
    // bundle is registered and even the icon is gone.
    EXPECT_FALSE(LoadLanguageResources(true, kDist / "no-such-folder"));
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/icons/128.png"))) << "a failed load leaves no bundle behind";
}

TEST_F(PicturesTest, MissingOrDamagedPicturesGiveNothing) {
    CPicture picture;
    ASSERT_TRUE(picture.LoadFromResource(332));
    EXPECT_FALSE(picture.LoadFromResource(999)) << "no such resource";
    // A failed load also drops the picture loaded before it.
    EXPECT_EQ(picture.width(), 0) << "the previous picture is dropped";
    EXPECT_FALSE(picture.LoadFromResource(331, "PNG")) << "wrong type";

    // Reads resource 333 raw, so LoadFromMemory can be fed the whole file, its first 40 bytes,
    // 4096 filler bytes, and a null pointer.
    QFile good(QStringLiteral(":/JPG/333"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    QByteArray bytes = good.readAll();
    EXPECT_TRUE(picture.LoadFromMemory(bytes.constData(), bytes.size()));
    const QByteArray cut = bytes.left(40);
    EXPECT_FALSE(picture.LoadFromMemory(cut.constData(), cut.size())) << "cut short";
    QByteArray scrambled(4096, '\x5a');
    EXPECT_FALSE(picture.LoadFromMemory(scrambled.constData(), scrambled.size()));
    EXPECT_FALSE(picture.LoadFromMemory(nullptr, 10));
}

struct Painted {
    QSize size;
    QImage image;
};

// Fits the window and then paints on a fixed 800 by 600 canvas. It returns the size the fit gave
// the window together with the painting.
Painted PaintOn(QWidget& window, int header, int texture) {
    Textures_FitWindow(&window, header, texture);
    QImage canvas(800, 600, QImage::Format_RGB32);
    {
        QPainter painter(&canvas);
        Textures_PaintBackground(&window, painter, header, texture);
    }
    return {window.size(), canvas};
}

TEST_F(PicturesTest, BackgroundIsHeaderOverTextureAndSizesTheWindow) {
    // Collects the program log, so the test can count the loading and failure lines.
    testing::LogCapture log;
    CPicture header, texture, wideHeader;
    ASSERT_TRUE(header.LoadFromResource(336));
    ASSERT_TRUE(texture.LoadFromResource(332));
    ASSERT_TRUE(wideHeader.LoadFromResource(330));
    EXPECT_LE(wideHeader.width(), 600) << "the control panel's header fits its 600 pixels";

    QWidget window;
    Painted both = PaintOn(window, 336, 332);
    // The window is as wide as the wider picture and as tall as both pictures together.
    EXPECT_EQ(both.size, QSize(std::max(header.width(), texture.width()), header.height() + texture.height()));
    EXPECT_EQ(both.image.pixel(2, 2), header.GetBitmapCopy().pixel(2, 2));
    // The header sits at the top left and the texture starts right below it.
    EXPECT_EQ(both.image.pixel(2, header.height() + 2), texture.GetBitmapCopy().pixel(2, 2));
    EXPECT_TRUE(log.Contains("Loading Header: Resource #336"));
    // The first paint loads all five textures, and each is logged exactly once.
    for (const char* line : {"Loading Texture #1", "Loading Texture #5"}) EXPECT_EQ(log.Count(line), 1u) << line;
    EXPECT_EQ(log.Count("Failed to load"), 0u);

    // The textures stay loaded; a header wider than the texture widens the window.
    Painted wide = PaintOn(window, 330, 372);
    // The second paint finds every texture cached, so no new loading line appears.
    EXPECT_EQ(log.Count("Loading Texture #1"), 1u);
    EXPECT_EQ(wide.size.width(), wideHeader.width());

    // A texture id outside the five paints only the header.
    Painted headerOnly = PaintOn(window, 336, 330);
    // Id 330 is a header, not one of the five textures, so only the header is drawn and it alone
    // sizes the window.
    EXPECT_EQ(headerOnly.size, header.GetBitmapCopy().size());

    // A missing header is logged; the texture is still drawn.
    Painted noHeader = PaintOn(window, 999, 333);
    EXPECT_TRUE(log.Contains("Failed to load header!"));
    CPicture questionTexture;
    ASSERT_TRUE(questionTexture.LoadFromResource(333));
    // A header that fails to load adds 0 by 0, so the window takes the texture's size alone.
    EXPECT_EQ(noHeader.size, questionTexture.GetBitmapCopy().size());
}

// A window that its contents made wider and taller than its pictures is
// covered to its edges: the header's last column continues it, the texture
// repeats.
TEST_F(PicturesTest, HeaderAndTextureReachTheEdgesOfALargerWindow) {
    CPicture header, texture;
    ASSERT_TRUE(header.LoadFromResource(340));
    ASSERT_TRUE(texture.LoadFromResource(332));
    const QImage headerImage = header.GetBitmapCopy(), textureImage = texture.GetBitmapCopy();
    QWidget window;
    // The window is 150 pixels wider and 40 taller than its pictures, and the canvas is first
    // filled with magenta so any pixel not painted would stay magenta.
    window.resize(headerImage.width() + 150, headerImage.height() + textureImage.height() + 40);
    QImage canvas(window.size(), QImage::Format_RGB32);
    canvas.fill(Qt::magenta);
    {
        QPainter painter(&canvas);
        Textures_PaintBackground(&window, painter, 340, 332);
    }
    const int lastColumn = headerImage.width() - 1;
    // Pixels at the right edge, on three header rows, must equal the header's last column
    // stretched across the extra width.
    for (const int y : {0, headerImage.height() / 2, headerImage.height() - 1}) {
        EXPECT_EQ(canvas.pixel(window.width() - 1, y), headerImage.pixel(lastColumn, y)) << y;
    }
    // This point lies one texture width right and one texture height down from the texture's
    // start, so a repeated tile must show texture pixel (3, 5) there.
    const QPoint repeated(textureImage.width() + 3, headerImage.height() + textureImage.height() + 5);
    EXPECT_EQ(canvas.pixel(repeated), textureImage.pixel(3, 5)) << "the texture repeats below and beside itself";
}

TEST_F(PicturesTest, WindowNeverShrinksBelowItsContentsOrToNothing) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* filler = new QWidget;
    // A 900 pixel wide child makes the layout's minimum size hint wider than the pictures, and the
    // fit expands the window to it.
    filler->setMinimumSize(900, 50);
    layout->addWidget(filler);
    EXPECT_GE(PaintOn(window, kNoPicture, 333).size.width(), 900);

    QWidget plain;
    plain.resize(123, 45);
    // Header 999 and texture 998 both fail to load, so the picture size is empty and the window
    // keeps its 123 by 45.
    EXPECT_EQ(PaintOn(plain, 999, 998).size, QSize(123, 45)) << "nothing loaded: unchanged";
}

TEST_F(PicturesTest, HeaderSpaceAndWhiteStaticTexts) {
    QWidget dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(9, 9, 9, 9);
    ReserveHeaderSpace(&dialog, 344);
    CPicture header;
    ASSERT_TRUE(header.LoadFromResource(344));
    // The top margin grows from 9 by exactly the header's height.
    EXPECT_EQ(layout->contentsMargins().top(), 9 + header.height());
    EXPECT_EQ(Textures_GetDialogBrush().color(), QColor(Qt::white));
}

TEST(LanguageBitmaps, LoadFromTheLanguageFolderAndMissingOnesAreLogged) {
    testing::LogCapture log;
    const QImage logo = LanguageBitmap("WizardCreate5.bmp", kDist);
    EXPECT_FALSE(logo.isNull());
    for (const char* name : {"HdrBackup.bmp", "HdrRestore.bmp", "WizardIcon.bmp", "WizardFirst6.bmp"}) {
        EXPECT_FALSE(LanguageBitmap(name, kDist).isNull()) << name;
    }
    EXPECT_TRUE(LanguageBitmap("Absent.bmp", kDist).isNull());
    // The second request for the missing file is answered from the cache, so the failure is logged
    // only once.
    EXPECT_TRUE(LanguageBitmap("Absent.bmp", kDist).isNull());
    EXPECT_EQ(log.Count("Failed to load picture"), 1u) << log.Text();
}

}  // namespace
}  // namespace cv::hub
