// Painting a row of the task list: a rounded frame, the status icon, the name and the delete icon.

#include "mainwindow/Unit1.h"
#include "platform/Colors.h"
#include "platform/TaskText.h"
#include "ui_Unit1.h"

#include <QPainter>

namespace {

// The frame's corners are arcs of an ellipse this wide and high.
constexpr int CornerEllipse = 5;

void DrawFrame(QPainter *painter, const TRect &row, const QColor &outline, const QColor &fill)
{
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(outline, 1, Qt::SolidLine));
    painter->setBrush(fill);
    // The outline's pixels run from Left + 3 to Right - 5 across and from Top + 3 to Bottom - 4 down: on a row
    // 360 pixels wide, x = 3 to 355.
    const QRectF frame(row.Left + 3, row.Top + 3, (row.Right - 5) - (row.Left + 3), (row.Bottom - 4) - (row.Top + 3));
    painter->drawRoundedRect(frame, CornerEllipse / 2.0, CornerEllipse / 2.0);
}

void DrawName(QPainter *painter, QPoint topLeft, const QString &text, QFont font, const QColor &colour, bool underline,
              const QColor &background)
{
    font.setUnderline(underline);
    painter->setFont(font);
    painter->setPen(colour);
    // Opaque, as text is drawn on this list: the character cells take the row's fill colour.
    painter->setBackgroundMode(Qt::OpaqueMode);
    painter->setBackground(background);
    painter->drawText(QRect(topLeft, QSize(1 << 16, 1 << 8)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter->setBackgroundMode(Qt::TransparentMode);
}

// The current row of the focused list, for the keyboard: a dotted line around the frame, in the margin the
// list's background fills again when the row is painted without it.
void DrawFocusMarker(QPainter *painter, const TRect &row, const QColor &colour)
{
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(colour, 1, Qt::DotLine));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRect(row.Left + 1, row.Top + 1, row.Width() - 3, row.Height() - 3));
}

}  // namespace

void TForm1::LstClassesDrawItem(QPainter *painter, int Index, const QRect &itemRect, bool selected, bool focused)
{
    TListBox *list = ui->LstClasses;
    if (list->Count() == 0 || !ClassesInfoList || Index >= ClassesInfoList->Count()) {
        return;
    }
    // The window's first frame starts reading the rows not read yet; such a row is left blank until it is read.
    if (m_rest.active && !m_rest.started) {
        ScheduleIdleRead(0);
    }
    if (!ClassesInfoList->IsRead(Index)) {
        return;
    }
    const QString text = TaskText::PaintedText(ClassesInfoList->Name(Index));
    const int status = ClassesInfoList->Status(Index);
    const TRect row { itemRect.left(), itemRect.top(), list->viewport()->width(), itemRect.top() + list->ItemHeight() };

    const QColor fill = selected ? list->palette().color(QPalette::Highlight) : Colors::ListColor;
    DrawFrame(painter, row, selected ? Colors::clRed : Colors::ListColor, fill);

    const bool web = TaskText::IsWebAddress(text);
    const bool finished = status == 0;
    const QColor colour = finished ? Colors::clGray : (web ? Colors::clBlue : Colors::clWhite);
    DrawName(painter, QPoint(row.Left + ImageList1.Width() + 10, row.Top + 4), text, list->font(), colour, web, fill);

    const int iconY = (list->ItemHeight() - ImageList1.Height()) / 2 + row.Top - 1;
    ImageList1.Draw(painter, row.Left + 6, iconY, status);
    ImageList1.Draw(painter, row.Right - 17, iconY, 4);
    if (focused) {
        DrawFocusMarker(painter, row, list->palette().color(QPalette::WindowText));
    }

    ApplyPlaceholderLayout();
}
