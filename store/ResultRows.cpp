#include "store/ResultRows.h"

#include "store/StoreError.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstring>
#include <limits>
#include <sqlite3.h>

QString ErrorText(const QSqlError &error)
{
    const QString engine = error.databaseText().trimmed();
    const QString driver = error.driverText().trimmed();
    if (engine.isEmpty()) {
        return driver;
    }
    if (driver.isEmpty()) {
        return engine;
    }
    return engine + QStringLiteral(" (") + driver + QLatin1Char(')');
}

// ---- the reading rules ----

namespace ReadingRules {

namespace {
// A column's integer: a value the engine typed as an integer is taken as it is, and text must be decimal digits
// within [min, max]. Anything else (NULL, text that is no such number, a fraction, bytes) reads as 0: a value
// another program wrote that the list cannot read as a number is shown as well as it can be, never stopping the
// reading of the rows after it.
qint64 IntegerValue(const QVariant &value, qint64 min, qint64 max)
{
    if (value.isNull()) {
        return 0;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    default:
        break;
    }
    bool ok = false;
    const qint64 decimal = value.toString().toLongLong(&ok, 10);
    return ok && decimal >= min && decimal <= max ? decimal : 0;
}
}  // namespace

QString Text(const QVariant &value)
{
    return value.isNull() ? QStringLiteral("") : value.toString();
}

int Integer(const QVariant &value)
{
    // An unsigned 64-bit value is cut to int as the other typed integers are, never read as text.
    if (value.typeId() == QMetaType::ULongLong) {
        return static_cast<int>(value.toLongLong());
    }
    return static_cast<int>(IntegerValue(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

qint64 LargeInteger(const QVariant &value)
{
    return IntegerValue(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

}  // namespace ReadingRules

namespace {

// ---- through Qt's SQL module ----

class TQtSqlRows : public TResultRows
{
public:
    TQtSqlRows(QSqlDatabase &db, const QString &text, const QHash<QString, QString> &params)
        : m_query(db)
    {
        m_query.setForwardOnly(true);
        if (!m_query.prepare(text)) {
            Fail();
        }
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            m_query.bindValue(QLatin1Char(':') + it.key(), it.value());
        }
        if (!m_query.exec()) {
            Fail();
        }
        const QSqlRecord record = m_query.record();
        for (int i = 0; i < record.count(); ++i) {
            m_columns << record.fieldName(i);
        }
    }
    ~TQtSqlRows() override { m_query.finish(); }

    bool Next() override
    {
        if (m_query.next()) {
            return true;
        }
        if (m_query.lastError().isValid()) {
            Fail();
        }
        m_query.finish();
        return false;
    }
    QString Text(int column) const override { return ReadingRules::Text(m_query.value(column)); }
    int Integer(int column) const override { return ReadingRules::Integer(m_query.value(column)); }
    qint64 LargeInteger(int column) const override { return ReadingRules::LargeInteger(m_query.value(column)); }
    QVariant Stored(int column) const override { return m_query.value(column); }

private:
    [[noreturn]] void Fail()
    {
        const QString error = ErrorText(m_query.lastError());
        // A failed statement holds no lock after its message.
        m_query.finish();
        throw TStoreError(error);
    }

    QSqlQuery m_query;
};

// ---- through SQLite's own interface ----

// The messages of Qt's SQLite driver, so that a failure reads the same on either way.
QString DriverText(const char *text)
{
    return QCoreApplication::translate("QSQLiteResult", text);
}

QString EngineText(sqlite3 *handle)
{
    return QString(reinterpret_cast<const QChar *>(sqlite3_errmsg16(handle)));
}

// Decodes UTF-8 text to `out`, which has room for a unit for each byte, when SQLite would decode it into exactly
// the same UTF-16: well-formed text without surrogates, U+FFFE or U+FFFF, which SQLite turns into U+FFFD. Returns the
// number of units, or -1 for any other text. With no `out`, only tells whether the text is such.
qsizetype DecodePlainUtf8(const unsigned char *in, int bytes, QChar *out)
{
    char16_t *to = reinterpret_cast<char16_t *>(out);
    qsizetype units = 0;
    const unsigned char *const end = in + bytes;
    while (in < end) {
        if (!to) {
            // Runs of ASCII, a word at a time.
            quint64 word;
            while (end - in >= qsizetype(sizeof word)) {
                std::memcpy(&word, in, sizeof word);
                if (word & 0x8080808080808080ull) {
                    break;
                }
                in += sizeof word;
                units += qsizetype(sizeof word);
            }
            if (in == end) {
                break;
            }
        }
        const unsigned lead = *in;
        if (lead < 0x80) {
            if (to) {
                to[units] = char16_t(lead);
            }
            ++units;
            ++in;
            continue;
        }
        int length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            return -1;
        }
        if (end - in < length) {
            return -1;
        }
        for (int i = 1; i < length; ++i) {
            const unsigned next = in[i];
            if ((next & 0xC0) != 0x80) {
                return -1;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            return -1;
        }
        in += length;
        if (c >= 0x10000) {
            if (to) {
                to[units] = char16_t(0xD800 + ((c - 0x10000) >> 10));
                to[units + 1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if (to) {
                to[units] = char16_t(c);
            }
            ++units;
        }
    }
    return units;
}

class TSqliteRows : public TResultRows
{
public:
    TSqliteRows(sqlite3 *handle, const QString &text)
        : m_handle(handle)
    {
        // As Qt's driver prepares it: the text with its closing NUL, and nothing but blanks after one statement.
        const void *tail = nullptr;
        const int result
            = sqlite3_prepare16_v2(handle, text.utf16(), int((text.size() + 1) * sizeof(QChar)), &m_statement, &tail);
        if (result != SQLITE_OK) {
            Fail("Unable to execute statement");
        }
        if (tail && !QString(reinterpret_cast<const QChar *>(tail)).trimmed().isEmpty()) {
            Fail("Unable to execute multiple statements at a time");
        }
        const int columns = sqlite3_column_count(m_statement);
        for (int i = 0; i < columns; ++i) {
            m_columns << QString(reinterpret_cast<const QChar *>(sqlite3_column_name16(m_statement, i)))
                             .remove(QLatin1Char('"'));
        }
    }
    ~TSqliteRows() override { sqlite3_finalize(m_statement); }

    // A statement with placeholders is left to Qt's SQL module, which binds them by rules of its own.
    bool HasPlaceholders() const { return sqlite3_bind_parameter_count(m_statement) != 0; }

    bool Next() override
    {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW) {
            return true;
        }
        if (result == SQLITE_DONE) {
            sqlite3_reset(m_statement);
            return false;
        }
        // As Qt's driver tells it: for a plain error or a constraint, the specific message comes with the reset.
        QString engine;
        if (result == SQLITE_ERROR || result == SQLITE_CONSTRAINT) {
            sqlite3_reset(m_statement);
            engine = EngineText(m_handle);
        } else {
            engine = EngineText(m_handle);
            sqlite3_reset(m_statement);
        }
        throw TStoreError(ErrorText(QSqlError(DriverText("Unable to fetch row"), engine)));
    }

    QString Text(int column) const override
    {
        const int type = sqlite3_column_type(m_statement, column);
        if (type == SQLITE_TEXT) {
            QString text;
            AppendText(column, text);
            return text;
        }
        if (type == SQLITE_NULL) {
            return QStringLiteral("");
        }
        return ReadingRules::Text(Value(column, type));
    }

    void AppendText(int column, QString &to) const override
    {
        if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT) {
            to += Text(column);
            return;
        }
        // Decoded straight into its place; text that SQLite decodes by rules of its own is taken as it decodes it.
        const unsigned char *utf8 = sqlite3_column_text(m_statement, column);
        const int bytes = sqlite3_column_bytes(m_statement, column);
        const qsizetype at = to.size();
        to.resize(at + bytes);
        const qsizetype units = DecodePlainUtf8(utf8, bytes, to.data() + at);
        if (units >= 0) {
            to.resize(at + units);
            return;
        }
        to.resize(at);
        to += Utf16(column);
    }

    bool PlainUtf8(int column, QByteArrayView &utf8) const override
    {
        utf8 = {};
        const int type = sqlite3_column_type(m_statement, column);
        if (type == SQLITE_NULL) {
            return true;
        }
        if (type != SQLITE_TEXT) {
            return false;
        }
        const unsigned char *text = sqlite3_column_text(m_statement, column);
        const int bytes = sqlite3_column_bytes(m_statement, column);
        if (DecodePlainUtf8(text, bytes, nullptr) < 0) {
            return false;
        }
        utf8 = QByteArrayView(reinterpret_cast<const char *>(text), bytes);
        return true;
    }

    int Integer(int column) const override
    {
        const int type = sqlite3_column_type(m_statement, column);
        if (type == SQLITE_INTEGER) {
            return static_cast<int>(sqlite3_column_int64(m_statement, column));
        }
        if (type == SQLITE_NULL) {
            return 0;
        }
        if (type == SQLITE_TEXT) {
            // The stored statuses and indexes are short runs of digits: read those directly.
            const unsigned char *digits = sqlite3_column_text(m_statement, column);
            const int size = sqlite3_column_bytes(m_statement, column);
            if (size > 0 && size <= 9) {
                int value = 0;
                int i = 0;
                for (; i < size && digits[i] >= '0' && digits[i] <= '9'; ++i) {
                    value = value * 10 + (digits[i] - '0');
                }
                if (i == size) {
                    return value;
                }
            }
        }
        return ReadingRules::Integer(Value(column, type));
    }

    qint64 LargeInteger(int column) const override
    {
        const int type = sqlite3_column_type(m_statement, column);
        if (type == SQLITE_INTEGER) {
            return sqlite3_column_int64(m_statement, column);
        }
        if (type == SQLITE_NULL) {
            return 0;
        }
        return ReadingRules::LargeInteger(Value(column, type));
    }

private:
    [[noreturn]] void Fail(const char *driverText)
    {
        const QString engine = EngineText(m_handle);
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw TStoreError(ErrorText(QSqlError(DriverText(driverText), engine)));
    }

    QString Utf16(int column) const
    {
        const void *text = sqlite3_column_text16(m_statement, column);
        return QString(static_cast<const QChar *>(text),
                       sqlite3_column_bytes16(m_statement, column) / qsizetype(sizeof(QChar)));
    }

    // The value as Qt's SQLite driver hands it out.
public:
    QVariant Stored(int column) const override { return Value(column, sqlite3_column_type(m_statement, column)); }

private:
    QVariant Value(int column, int type) const
    {
        switch (type) {
        case SQLITE_BLOB:
            return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_statement, column)),
                              sqlite3_column_bytes(m_statement, column));
        case SQLITE_INTEGER:
            return qint64(sqlite3_column_int64(m_statement, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_statement, column);
        case SQLITE_NULL:
            return QVariant(QMetaType::fromType<QString>());
        default:
            return Utf16(column);
        }
    }

    sqlite3 *m_handle;
    sqlite3_stmt *m_statement = nullptr;
};

}  // namespace

std::unique_ptr<TResultRows> OpenQtSqlRows(QSqlDatabase &db, const QString &text, const QHash<QString, QString> &params)
{
    return std::make_unique<TQtSqlRows>(db, text, params);
}

std::unique_ptr<TResultRows> OpenSqliteRows(sqlite3 *handle, const QString &text)
{
    auto rows = std::make_unique<TSqliteRows>(handle, text);
    if (rows->HasPlaceholders()) {
        return nullptr;
    }
    return rows;
}

sqlite3 *SqliteHandle(QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver()) {
        return nullptr;
    }
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0) {
        return nullptr;
    }
    // The driver may carry an SQLite of its own: the handle is only ours to use when the driver's engine is the one
    // this program is linked with.
    QSqlQuery source(db);
    if (!source.exec(QStringLiteral("SELECT sqlite_source_id()")) || !source.next()
        || source.value(0).toString() != QLatin1String(sqlite3_sourceid())) {
        return nullptr;
    }
    return *static_cast<sqlite3 *const *>(handle.constData());
}
