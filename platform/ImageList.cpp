// Stand-in for the form library's image list (TImageList) shared by the rows and the toolbar.
#include "platform/ImageList.h"

#include "platform/Platform.h"

#include <QPaintDevice>
#include <QPainter>

namespace {
// Loads the program's pictures by name once, at construction, and hands them out as icons or
// paints them at a fixed size. The order of the names is the picture index that callers use, so
// moving an entry changes what they show.
const char *const Files[TImageList::Count] = {
    "0-finished", "1-open", "2-clock", "3-add", "4-remove", "5-pin", "6-pin-red", "7-about", "8-sketch", "9-bin",
};
}  // namespace

TImageList::TImageList()
{
    for (int i = 0; i < Count; ++i) {
        m_icons[static_cast<size_t>(i)] = Platform::Icon(Name(i));
    }
}

QString TImageList::Name(int index)
{
    return QLatin1String(Files[index]);
}

QIcon TImageList::Icon(int index) const
{
    if (index < 0 || index >= Count) {
        return {};
    }
    return m_icons[static_cast<size_t>(index)];
}

void TImageList::Draw(QPainter *painter, int x, int y, int index) const
{
    if (index < 0 || index >= Count) {
        return;
    }
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap &pixmap = m_pixmaps[static_cast<size_t>(index)];
    // The pixmap is null until the first drawing. Each picture keeps one rendering, so a painter
    // with another ratio replaces it; at ratio 2, 32 x 32 device pixels are asked for.
    if (pixmap.isNull() || !qFuzzyCompare(pixmap.devicePixelRatio(), ratio)) {
        pixmap = m_icons[static_cast<size_t>(index)].pixmap(QSize(Width(), Height()), ratio);
    }
    painter->drawPixmap(QRect(x, y, Width(), Height()), pixmap);
}
