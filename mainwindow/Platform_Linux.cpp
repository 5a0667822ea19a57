/*
 * Loads an icon by name from the SVG files in Qt's resources.
 */
#include "mainwindow/Platform.h"

QIcon Platform::Icon(const QString &name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}
