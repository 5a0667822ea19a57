// Stand-in for the platform's string routines (Copy, Length) as they apply to task names.
#pragma once

#include <QString>
#include <QStringView>

// The text rules of a task name. Lengths count UTF-16 code units.
namespace TaskText {

constexpr int RowTextLength = 35;
constexpr int PaintedTextLength = 40;
constexpr int NameLimit = 255;

extern const QString NameTooLongMessage;
// A command named a task that is no longer in the file; a rename's name went to the clipboard.
extern const QString TaskGoneMessage;
// A write found its task changed by another program since the window showed it, and stored nothing.
extern const QString TaskChangedMessage;
extern const QString NameOnClipboardLine;
// A rename found its task renamed elsewhere (another window, a program, another machine) since the window showed it:
// the name shown, the name the task holds now, and the name typed, which was not stored.
QString RenamedElsewhereMessage(const QString &shown, const QString &now, const QString &typed);
// Ctrl+Z with nothing left to bring back.
extern const QString NothingToUndoCaption;

// The first n units of `text`, or all of it when shorter. A character made of two units is never split: when
// the cut would fall between them, the character is dropped whole.
QString Left(const QString &text, int n);

// The list's text for a name: the name itself up to 35 units, else its first 35 and "...".
QString RowText(QStringView name);

// What a row paints of a name: the name itself up to 40 units, else its first 40 and "...".
QString PaintedText(QStringView name);

// Removes the characters up to U+0020 at both ends (blanks and control characters only).
QString TrimControl(const QString &text);

// Lower-cases the ASCII letters A to Z and nothing else.
QString AsciiLower(const QString &text);

// True when the trimmed text begins with "http://", "https://" or "www.", ignoring ASCII case.
bool IsWebAddress(const QString &text);

// The address that a web-address name opens: the trimmed name up to its first white space, with "http://" in front
// of one that begins with "www.". Empty when the name is no web address.
QString WebAddress(const QString &name);

// Leaves out every NUL, then cuts a name to the name limit; tells whether the limit cut anything.
QString CutToNameLimit(const QString &name, bool *cut = nullptr);

}  // namespace TaskText
