#pragma once

#include <QString>

// Rules on statement texts and bound values that every engine shares.
namespace TextRules {

// The engines read UTF-16 a pair of units at a time wherever they meet a surrogate: one standing alone takes the
// unit after it along, in a statement's text perhaps the quote that ends a literal. Standing alone it is no
// character; it reaches the engine as U+FFFD, and so do U+FFFE and U+FFFF, which the file gives back as U+FFFD:
// every engine stores what the window reads back, and a write that names a task by the name the window showed
// finds it.
QString WholeCharacters(const QString &text);

// The task table's create statement in an engine's dialect: created only where it was looked for and not found (a
// second program started at the same time may have created it since, and finding it then is no failure), with its
// "counter" column given as `counterType`. Any other statement is returned as it is.
QString CreateTableDialect(const QString &text, const QString &counterType);

// Whether a statement creates a table, or inserts rows.
bool IsCreateTable(const QString &text);
bool IsInsert(const QString &text);

}  // namespace TextRules
