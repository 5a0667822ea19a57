// Stand-in for the form library's colour constants (clRed, clBlue, ...) and its BGR colour values.
#pragma once

#include <QColor>

// Colours as the window stores them: 24-bit values with red in the low byte.
namespace Colors {

constexpr QColor VclColor(unsigned bgr)
{
    return QColor(static_cast<int>(bgr & 0xFFu), static_cast<int>((bgr >> 8) & 0xFFu),
                  static_cast<int>((bgr >> 16) & 0xFFu));
}

inline const QColor ListColor = VclColor(16748932);  // the light blue of the list and the placeholder
inline const QColor clRed = VclColor(0x0000FF);
inline const QColor clBlue = VclColor(0xFF0000);
inline const QColor clWhite = VclColor(0xFFFFFF);
inline const QColor clGray = VclColor(0x808080);

}  // namespace Colors
