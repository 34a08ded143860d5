// Build tool: turns the icon PNGs into a header of 8-bit RGBA pixels, so that the console can
// build its window icon without an image reader (reading a file at start would first look
// through Qt's image plugins).
//
//   udpconsole_iconheader OUT.h PNG...      (each PNG square, one size each, in the given order)
//
// The header declares appicon::kSizes and appicon::kPixels, one entry per PNG.

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <set>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "udpconsole_iconheader: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return fail(QStringLiteral("usage: udpconsole_iconheader OUT.h PNG..."));

    QByteArray arrays;
    QByteArray sizes;
    QByteArray pointers;
    QStringList names;
    std::set<int> seen;
    for (int i = 2; i < argc; ++i) {
        const QString path = QFile::decodeName(argv[i]);
        QImage image(path, "PNG");
        if (image.isNull())
            return fail(QStringLiteral("cannot read %1 as PNG").arg(path));
        if (image.width() != image.height())
            return fail(QStringLiteral("%1 is not square").arg(path));
        const int size = image.width();
        if (!seen.insert(size).second)
            return fail(QStringLiteral("two images of %1 px").arg(size));
        names << QFileInfo(path).fileName();
        image = image.convertToFormat(QImage::Format_RGBA8888);

        const QByteArray name = "kIcon" + QByteArray::number(size);
        arrays += "inline constexpr unsigned char " + name + "[] = {";
        int column = 0;
        for (int y = 0; y < size; ++y) {
            const uchar *row = image.constScanLine(y);
            for (int x = 0; x < size * 4; ++x) {
                arrays += column++ % 24 == 0 ? "\n    " : "";
                arrays += "0x" + QByteArray::number(row[x], 16).rightJustified(2, '0') + ',';
            }
        }
        arrays += "\n};\n\n";
        sizes += (sizes.isEmpty() ? "" : ", ") + QByteArray::number(size);
        pointers += (pointers.isEmpty() ? "" : ", ") + name;
    }

    QSaveFile out(QFile::decodeName(argv[1]));
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1").arg(out.fileName()));
    out.write("// Made by udpconsole_iconheader from " + names.join(QStringLiteral(", ")).toUtf8()
              + ":\n// the icon's 8-bit RGBA pixels, row by row, at each size.\n\n"
                "#pragma once\n\nnamespace appicon {\n\n");
    out.write(arrays);
    out.write("inline constexpr int kSizes[] = {" + sizes + "};\n");
    out.write("inline constexpr const unsigned char *kPixels[] = {" + pointers + "};\n\n");
    out.write("} // namespace appicon\n");
    if (!out.commit())
        return fail(QStringLiteral("cannot write %1").arg(out.fileName()));
    return 0;
}
