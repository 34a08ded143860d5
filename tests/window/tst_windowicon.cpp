// The window's icon against the installed PNGs: the pixels the build puts into the program
// and the icon the window shows, at every size the package installs.

#include "tests/window/windowfixture.h"

#include "resources/udpconsole_icon.h"

#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <algorithm>

using namespace windowtest;

// Holds the PNGs named in UDPCONSOLE_ICON_PNGS against two copies of them: the pixel arrays in
// appicon and the icon of a newly made window. The first test compares the list of sizes alone.
// The other two run once per PNG, with rows from pngRows, and compare pixel by pixel through
// firstDifference. Images are brought to RGBA8888 before they are compared.
class TestWindowIcon : public QObject
{
    Q_OBJECT

private slots:
    void everyInstalledSizeIsBuiltIn();
    void builtInPixelsArePng_data();
    void builtInPixelsArePng();
    void windowIconIsPng_data();
    void windowIconIsPng();

private:
    static void pngRows();
};

namespace {

QStringList installedPngs()
{
    // The macro holds the paths in one string with bars between them; empty parts are dropped, so
    // a bar at the end adds no path.
    return QString::fromUtf8(UDPCONSOLE_ICON_PNGS).split(u'|', Qt::SkipEmptyParts);
}

QImage readPng(const QString &path)
{
    QImage image(path, "PNG");
    // Converting a null image gives a null image again, so callers can still detect an unreadable
    // file with isNull.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// The first pixel that differs, for the failure's message.
QString firstDifference(const QImage &actual, const QImage &expected)
{
    // Sizes come first, because the loops below read both images by the bounds of actual alone. An
    // empty result means equal.
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            // pixel() gives alpha, red, green and blue in one number, so a difference in alpha
            // alone counts too; opaque red prints as ffff0000.
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            if (a != e)
                return QStringLiteral("pixel (%1,%2) is #%3, the PNG has #%4")
                    .arg(x).arg(y).arg(a, 8, 16, QLatin1Char('0')).arg(e, 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

} // namespace

void TestWindowIcon::pngRows()
{
    QTest::addColumn<QString>("png");
    for (const QString &png : installedPngs())
        QTest::newRow(qPrintable(QFileInfo(png).fileName())) << png;
}

void TestWindowIcon::everyInstalledSizeIsBuiltIn()
{
    QList<int> installed;
    for (const QString &png : installedPngs()) {
        const QImage image = readPng(png);
        QVERIFY2(!image.isNull(), qPrintable(png + QStringLiteral(" does not read as PNG")));
        installed.append(image.width());
    }
    QList<int> builtIn(std::begin(appicon::kSizes), std::end(appicon::kSizes));
    // Order in either list does not matter, but a size that occurs twice in one must occur twice
    // in the other.
    std::sort(installed.begin(), installed.end());
    std::sort(builtIn.begin(), builtIn.end());
    QCOMPARE(builtIn, installed);
}

void TestWindowIcon::builtInPixelsArePng_data() { pngRows(); }

void TestWindowIcon::builtInPixelsArePng()
{
    QFETCH(QString, png);
    const QImage expected = readPng(png);
    QVERIFY2(!expected.isNull(), qPrintable(png + QStringLiteral(" does not read as PNG")));
    const int size = expected.width();
    const auto at = std::find(std::begin(appicon::kSizes), std::end(appicon::kSizes), size);
    QVERIFY2(at != std::end(appicon::kSizes), "no built-in pixels of this size");
    // kSizes and kPixels run in parallel, so the place found in one indexes the other. The image
    // uses the array's memory without copying it; a line takes four bytes per pixel, 192 for a
    // width of 48.
    const QImage builtIn(appicon::kPixels[at - std::begin(appicon::kSizes)], size, size, size * 4,
                         QImage::Format_RGBA8888);
    const QString difference = firstDifference(builtIn, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestWindowIcon::windowIconIsPng_data() { pngRows(); }

// The icon a desktop gets from the window: each size as the PNG would show, after the same
// conversion into a pixmap.
void TestWindowIcon::windowIconIsPng()
{
    QFETCH(QString, png);
    RecordingMessages messages;
    const auto window = makeWindow(messages);
    const QIcon icon = window->windowIcon();
    const QImage expectedImage = readPng(png);
    const int size = expectedImage.width();
    // pixmap() may fall back on another size when this one is absent, so its presence is checked
    // first.
    QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
             "the window's icon has no image of this size");
    const QImage shown = icon.pixmap(size).toImage().convertToFormat(QImage::Format_RGBA8888);
    // A pixmap may store colours premultiplied by alpha, which rounds translucent pixels; sending
    // the PNG the same way gives both sides the same rounding.
    const QImage expected =
        QPixmap::fromImage(expectedImage).toImage().convertToFormat(QImage::Format_RGBA8888);
    const QString difference = firstDifference(shown, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_MAIN(TestWindowIcon)
#include "tst_windowicon.moc"
