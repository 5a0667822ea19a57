/*
 * Cleans text before it reaches an engine and recognises or rewrites a few kinds of statement by
 * their first words. The functions share no state, and text that needs no change comes back as it
 * was.
 */
#include "store/TextRules.h"

#include <QRegularExpression>

namespace TextRules {

namespace {
// What SQLite never gives back as it was handed: a half of a surrogate pair standing alone, and the two
// noncharacters U+FFFE and U+FFFF. It reads each of them back as U+FFFD.
bool IsNoCharacter(QChar c)
{
    // True for either half of a valid pair too, so callers must look for pairs first.
    return c.isSurrogate() || c.unicode() >= 0xFFFE;
}
}  // namespace

QString WholeCharacters(const QString &text)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    // Most texts have nothing to replace and are returned without a copy. A valid pair also ends
    // this scan, and the loop below starts from there.
    while (i < size && !IsNoCharacter(text.at(i))) {
        ++i;
    }
    if (i == size) {
        return text;
    }
    QString whole = text;
    for (; i < size; ++i) {
        // Steps over both halves of a valid pair: in D83D DE00 D83D only the last unit becomes
        // U+FFFD.
        if (whole.at(i).isHighSurrogate() && i + 1 < size && whole.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (IsNoCharacter(whole.at(i))) {
            whole[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return whole;
}

QString CreateTableDialect(const QString &text, const QString &counterType)
{
    // A statement that already says IF NOT EXISTS fails this match and comes back untouched.
    static const QRegularExpression createTable(QStringLiteral("^\\s*create\\s+table\\b(?!\\s+if\\b)"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch create = createTable.match(text);
    if (!create.hasMatch()) {
        return text;
    }
    static const QRegularExpression counter(QStringLiteral("\\bcounter\\b"), QRegularExpression::CaseInsensitiveOption);
    // Only the text after "table" is kept and translated: "Create table  TABLES (id counter )"
    // with the type INTEGER becomes "CREATE TABLE IF NOT EXISTS  TABLES (id INTEGER )".
    QString translated = text.mid(create.capturedEnd());
    translated.replace(counter, counterType);
    return QStringLiteral("CREATE TABLE IF NOT EXISTS") + translated;
}

bool IsCreateTable(const QString &text)
{
    // Unlike the pattern in CreateTableDialect, this one accepts IF NOT EXISTS as well.
    static const QRegularExpression createTable(QStringLiteral("^\\s*create\\s+table\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
    return createTable.match(text).hasMatch();
}

bool IsInsert(const QString &text)
{
    static const QRegularExpression insert(QStringLiteral("^\\s*insert\\b"), QRegularExpression::CaseInsensitiveOption);
    return insert.match(text).hasMatch();
}

}  // namespace TextRules
