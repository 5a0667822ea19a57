// Stand-in for the system calls that differ between Linux and Windows (shell open, topmost, icons).
#pragma once

#include <QIcon>
#include <QString>

// What differs between the Linux and the Windows builds, behind one interface. Each build compiles one of
// Platform_Linux.cpp and Platform_Windows.cpp; everything else is the same code on both.
namespace Platform {

// One of the program's pictures by its name ("3-add", "tiskel"), ready for every size the program paints it at.
// The Linux build draws the scalable SVG; the Windows build, which carries no SVG module, has PNG renderings of
// the same SVG at 1x, 1.5x and 2x (and more sizes for the program's own icon), made when it is built.
QIcon Icon(const QString &name);

// Hands the memory freed blocks left behind back to the system, after a long list's records were replaced: the
// Linux C library keeps freed memory for the process otherwise. Windows gives large blocks back as they are freed.
void ReleaseFreedMemory();

// Gives the calling thread a lower priority than the window's: a background thread that yields the processor to the
// window whenever both want it.
void LowerThisThreadPriority();

}  // namespace Platform
