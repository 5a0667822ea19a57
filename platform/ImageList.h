// Stand-in for the form library's image list (TImageList) shared by the rows and the toolbar.
#pragma once

#include <QIcon>
#include <QPixmap>

#include <array>

class QPainter;

// The ten 16 x 16 pictures shared by the rows and the toolbar buttons.
class TImageList
{
public:
    static constexpr int Count = 10;

    TImageList();

    int Width() const { return 16; }
    int Height() const { return 16; }

    QIcon Icon(int index) const;
    // Draws picture `index` with its top-left corner at (x, y); an index outside the list draws nothing.
    void Draw(QPainter *painter, int x, int y, int index) const;

    // The picture's name among the program's icons.
    static QString Name(int index);

private:
    std::array<QIcon, Count> m_icons;
    // Rendered once per device pixel ratio: rows are painted far more often than the pictures change.
    mutable std::array<QPixmap, Count> m_pixmaps;
};
