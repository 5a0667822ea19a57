// Renders SVG pictures to PNG files at the given sizes, and optionally gathers one picture's renderings into a
// Windows icon file. The picture is drawn as Qt's SVG icon engine draws it: its default size scaled to fit the
// square, keeping its proportions, centred, on a transparent background.
//
//   render-icons OUTDIR SIZES FILE.svg...   writes OUTDIR/<name>-<size>.png for each file and size
//   render-icons --ico OUT.ico SIZES FILE.svg   writes one .ico holding the picture at each size (PNG entries)
//
// SIZES is a comma-separated list of pixel sizes, e.g. 16,24,32.

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

namespace {

int Fail(const QString &message)
{
    std::fprintf(stderr, "render-icons: %s\n", qPrintable(message));
    return 1;
}

bool ParseSizes(const QString &text, std::vector<int> &sizes)
{
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int size = part.toInt(&ok);
        if (!ok || size < 1 || size > 256) {
            return false;
        }
        sizes.push_back(size);
    }
    return !sizes.empty();
}

QImage Render(QSvgRenderer &renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSize drawn = renderer.defaultSize();
    drawn.scale(size, size, Qt::KeepAspectRatio);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF((size - drawn.width()) / 2.0, (size - drawn.height()) / 2.0), drawn));
    painter.end();
    return image;
}

QByteArray Png(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

void PutLe(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.append(char((value >> (8 * i)) & 0xff));
    }
}

// An ICONDIR, one ICONDIRENTRY per image, then the images as PNG, which Windows reads since Vista.
QByteArray Ico(const std::vector<QByteArray> &pngs, const std::vector<int> &sizes)
{
    QByteArray out;
    PutLe(out, 0, 2);
    PutLe(out, 1, 2);
    PutLe(out, quint32(pngs.size()), 2);
    quint32 offset = quint32(6 + 16 * pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
        const quint32 side = sizes[i] >= 256 ? 0 : quint32(sizes[i]);
        PutLe(out, side, 1);
        PutLe(out, side, 1);
        PutLe(out, 0, 1);  // no palette
        PutLe(out, 0, 1);
        PutLe(out, 1, 2);  // planes
        PutLe(out, 32, 2);  // bits per pixel
        PutLe(out, quint32(pngs[i].size()), 4);
        PutLe(out, offset, 4);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs) {
        out.append(png);
    }
    return out;
}

bool Write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size() && file.flush();
}

}  // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);

    const bool ico = !args.isEmpty() && args.first() == QLatin1String("--ico");
    if (ico) {
        args.removeFirst();
    }
    std::vector<int> sizes;
    if (args.size() < 3 || (ico && args.size() != 3) || !ParseSizes(args[1], sizes)) {
        return Fail(QStringLiteral("usage: render-icons OUTDIR SIZES FILE.svg... | --ico OUT.ico SIZES FILE.svg"));
    }

    for (const QString &svg : args.mid(2)) {
        QSvgRenderer renderer(svg);
        if (!renderer.isValid()) {
            return Fail(QStringLiteral("cannot read %1").arg(svg));
        }
        std::vector<QByteArray> pngs;
        for (const int size : sizes) {
            pngs.push_back(Png(Render(renderer, size)));
            if (pngs.back().isEmpty()) {
                return Fail(QStringLiteral("cannot encode %1 at %2 pixels").arg(svg).arg(size));
            }
            if (!ico) {
                const QString out
                    = QStringLiteral("%1/%2-%3.png").arg(args[0], QFileInfo(svg).completeBaseName()).arg(size);
                if (!Write(out, pngs.back())) {
                    return Fail(QStringLiteral("cannot write %1").arg(out));
                }
            }
        }
        if (ico && !Write(args[0], Ico(pngs, sizes))) {
            return Fail(QStringLiteral("cannot write %1").arg(args[0]));
        }
    }
    return 0;
}
