// The task records behind the list: 24 bytes a task, and the names in one run of bytes, each in its shortest form.
#include "platform/ClassesInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// The stamp's digits as a number, when it is no more than `most` plain digits (and no more than 19).
template <typename Char> bool DigitsValue(const Char *text, qsizetype size, int most, quint64 &value)
{
    if (size > most) {
        return false;
    }
    value = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + quint64(c - '0');
    }
    return true;
}

// Whether every byte is below 0x80.
bool IsAscii(const char *text, qsizetype size)
{
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, text + i, sizeof word);
        if (word & 0x8080808080808080ull) {
            return false;
        }
    }
    for (; i < size; ++i) {
        if (quint8(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Decodes the records' UTF-8 (well-formed UTF-8, where a surrogate may stand alone as the three bytes of its code
// point) into `to`, which has room for a unit for each byte; returns the number of units. Stops at a sequence cut
// short by the end. The units are written byte by byte: a name in the records' bytes may start at an odd place.
qsizetype DecodeUtf8(const quint8 *in, qsizetype bytes, char *out)
{
    qsizetype units = 0;
    const auto put = [&out, &units](char16_t unit) {
        std::memcpy(out, &unit, sizeof unit);
        out += sizeof unit;
        ++units;
    };
    const quint8 *const end = in + bytes;
    while (in < end) {
        const char32_t lead = *in;
        if (lead < 0x80) {
            put(char16_t(lead));
            ++in;
            continue;
        }
        const int length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (end - in < length) {
            break;
        }
        char32_t c = lead & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            c = (c << 6) | (in[i] & 0x3F);
        }
        in += length;
        if (c >= 0x10000) {
            put(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            put(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            put(char16_t(c));
        }
    }
    return units;
}

// The shape of a UTF-8 text: its length in UTF-16 units, and whether every character fits Latin-1.
struct TShape
{
    qsizetype units = 0;
    bool latin1 = true;
};

TShape ShapeOfUtf8(const quint8 *in, qsizetype bytes)
{
    TShape shape;
    for (qsizetype i = 0; i < bytes; ++i) {
        const quint8 c = in[i];
        if ((c & 0xC0) == 0x80) {
            continue;  // a continuation byte
        }
        ++shape.units;
        if (c >= 0xF0) {
            ++shape.units;  // a character outside the basic plane takes two units
        }
        // Latin-1 reaches U+00FF: lead bytes 0xC2 and 0xC3.
        if (c >= 0xC4) {
            shape.latin1 = false;
        }
    }
    return shape;
}

// The length of a UTF-16 text in the records' UTF-8.
qsizetype Utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Writes `text` as the records' UTF-8 to `out`, which has room for Utf8Length(text) bytes.
void EncodeUtf8(QStringView text, quint8 *out)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            ++i;
        }
        if (c < 0x80) {
            *out++ = quint8(c);
        } else if (c < 0x800) {
            *out++ = quint8(0xC0 | (c >> 6));
            *out++ = quint8(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = quint8(0xE0 | (c >> 12));
            *out++ = quint8(0x80 | ((c >> 6) & 0x3F));
            *out++ = quint8(0x80 | (c & 0x3F));
        } else {
            *out++ = quint8(0xF0 | (c >> 18));
            *out++ = quint8(0x80 | ((c >> 12) & 0x3F));
            *out++ = quint8(0x80 | ((c >> 6) & 0x3F));
            *out++ = quint8(0x80 | (c & 0x3F));
        }
    }
}

// Makes room for `bytes` more bytes at the end of `to`; returns where they begin.
quint8 *Grown(QByteArray &to, qsizetype bytes)
{
    const qsizetype at = to.size();
    to.resize(at + bytes);
    return reinterpret_cast<quint8 *>(to.data()) + at;
}

}  // namespace

quint32 TTaskRecords::Position(qsizetype at) const
{
    if (at > qsizetype(std::numeric_limits<quint32>::max())) {
        throw std::length_error("the task names take more memory than the list can hold");
    }
    return quint32(at);
}

TTaskRecords::TUnusual TTaskRecords::UnusualFields(const TRecord &record) const
{
    TUnusual unusual;
    std::memcpy(&unusual, m_bytes.constData() + record.at, sizeof unusual);
    return unusual;
}

qsizetype TTaskRecords::NameAt(const TRecord &record) const
{
    if (!(record.flags & Unusual)) {
        return record.at;
    }
    const TUnusual unusual = UnusualFields(record);
    return record.at + qsizetype(sizeof(TUnusual))
        + (qsizetype(unusual.stampUnits) + qsizetype(std::max(unusual.statusUnits, 0))) * 2;
}

QString TTaskRecords::StatusText(const TRecord &record, int status) const
{
    if (record.flags & Unusual) {
        const TUnusual unusual = UnusualFields(record);
        if (unusual.statusUnits >= 0) {
            return Decoded(NameUtf16, record.at + qsizetype(sizeof(TUnusual)) + qsizetype(unusual.stampUnits) * 2,
                           qsizetype(unusual.statusUnits) * 2);
        }
    }
    return QString::number(status);
}

QString TTaskRecords::Decoded(quint8 form, qsizetype at, qsizetype bytes) const
{
    const char *text = m_bytes.constData() + at;
    switch (form) {
    case NameLatin1:
        return QString::fromLatin1(text, bytes);
    case NameUtf16: {
        QString decoded(bytes / 2, Qt::Uninitialized);
        std::memcpy(decoded.data(), text, size_t(bytes / 2) * 2);
        return decoded;
    }
    default:
        return Decoded(QByteArrayView(text, bytes));
    }
}

QString TTaskRecords::Decoded(QByteArrayView utf8)
{
    QString decoded(utf8.size(), Qt::Uninitialized);
    decoded.resize(DecodeUtf8(reinterpret_cast<const quint8 *>(utf8.data()), utf8.size(),
                              reinterpret_cast<char *>(decoded.data())));
    return decoded;
}

QString TTaskRecords::Name(size_t index) const
{
    const TRecord &record = Record(index);
    return Decoded(record.flags & NameForm, NameAt(record), record.nameBytes);
}

QString TTaskRecords::Stamp(const TRecord &record) const
{
    if (record.flags & Unusual) {
        return Decoded(NameUtf16, record.at + qsizetype(sizeof(TUnusual)),
                       qsizetype(UnusualFields(record).stampUnits) * 2);
    }
    if (record.stampDigits == 0) {
        return QStringLiteral("");
    }
    QString stamp(record.stampDigits, Qt::Uninitialized);
    quint64 value = record.stampLow | (quint64(record.stampHigh) << 32);
    for (qsizetype i = stamp.size() - 1; i >= 0; --i) {
        stamp[i] = QChar(u'0' + char16_t(value % 10));
        value /= 10;
    }
    return stamp;
}

TClassesInfo TTaskRecords::At(size_t index) const
{
    const TRecord &record = Record(index);
    TClassesInfo info;
    info.TABLENAME = Name(index);
    info.pCLASS = Stamp(record);
    info.ID = record.id;
    if (record.flags & Unusual) {
        const TUnusual unusual = UnusualFields(record);
        info.IMAGEINDEX = unusual.imageIndex;
        info.LanguageINDEX = unusual.languageIndex;
        info.TotaLPages = unusual.status;
    } else {
        info.IMAGEINDEX = 1;
        info.LanguageINDEX = 1;
        info.TotaLPages = (record.flags & StatusOpen) ? 1 : 0;
    }
    info.ShownStatus = StatusText(record, info.TotaLPages);
    return info;
}

int TTaskRecords::Status(size_t index) const
{
    const TRecord &record = Record(index);
    if (record.flags & Unusual) {
        return UnusualFields(record).status;
    }
    return (record.flags & StatusOpen) ? 1 : 0;
}

quint8 TTaskRecords::AppendName(QByteArray &to, const TTaskText &name)
{
    if (name.isUtf8) {
        const char *text = name.utf8.data();
        const qsizetype bytes = name.utf8.size();
        if (IsAscii(text, bytes)) {
            to.append(text, bytes);
            return NameLatin1;
        }
        const auto *in = reinterpret_cast<const quint8 *>(text);
        const TShape shape = ShapeOfUtf8(in, bytes);
        if (shape.latin1) {
            quint8 *out = Grown(to, shape.units);
            for (qsizetype i = 0; i < bytes; ++i) {
                if (in[i] < 0x80) {
                    *out++ = in[i];
                } else if (in[i] >= 0xC0 && i + 1 < bytes) {
                    *out++ = quint8((in[i] << 6) | (in[i + 1] & 0x3F));
                    ++i;
                }
            }
            return NameLatin1;
        }
        if (bytes <= shape.units * 2) {
            to.append(text, bytes);
            return NameUtf8;
        }
        DecodeUtf8(in, bytes, reinterpret_cast<char *>(Grown(to, shape.units * 2)));
        return NameUtf16;
    }
    const QStringView text = name.utf16;
    bool latin1 = true;
    for (const QChar c : text) {
        latin1 = latin1 && c.unicode() <= 0xFF;
    }
    if (latin1) {
        quint8 *out = Grown(to, text.size());
        for (const QChar c : text) {
            *out++ = quint8(c.unicode());
        }
        return NameLatin1;
    }
    const qsizetype bytes = Utf8Length(text);
    if (bytes <= text.size() * 2) {
        EncodeUtf8(text, Grown(to, bytes));
        return NameUtf8;
    }
    std::memcpy(Grown(to, text.size() * 2), text.data(), size_t(text.size()) * 2);
    return NameUtf16;
}

void TTaskRecords::Add(const TTaskText &name, const TTaskText &stamp, int imageIndex, int languageIndex, int status,
                       qint64 id, std::optional<QStringView> statusText)
{
    TRecord record {};
    record.id = id;
    record.at = Position(m_bytes.size());

    // A stamp of plain digits (every stamp the program writes) is kept as its number and its count of digits.
    quint64 value = 0;
    const qsizetype stampSize = stamp.isUtf8 ? stamp.utf8.size() : stamp.utf16.size();
    const bool digits = stamp.isUtf8 ? DigitsValue(stamp.utf8.data(), stampSize, MostStampDigits, value)
                                     : DigitsValue(stamp.utf16.utf16(), stampSize, MostStampDigits, value);
    if (digits && imageIndex == 1 && languageIndex == 1 && (status == 0 || status == 1) && !statusText) {
        record.stampLow = quint32(value);
        record.stampHigh = quint16(value >> 32);
        record.stampDigits = quint8(stampSize);
        record.flags = quint8(status == 1 ? StatusOpen : 0);
    } else {
        // Any other stamp is kept as UTF-16, with the fields out of the usual.
        QString decoded;
        QStringView stampUnits = stamp.utf16;
        if (stamp.isUtf8) {
            decoded = Decoded(stamp.utf8);
            stampUnits = decoded;
        }
        const TUnusual unusual { imageIndex, languageIndex, status, quint32(stampUnits.size()),
                                 statusText ? qint32(statusText->size()) : -1 };
        AppendUnusual(unusual, stampUnits, statusText.value_or(QStringView()));
        record.flags = Unusual;
    }
    const qsizetype nameAt = m_bytes.size();
    record.flags = quint8(record.flags | AppendName(m_bytes, name));
    record.nameBytes = quint32(m_bytes.size() - nameAt);
    Position(m_bytes.size());
    m_records.push_back(record);
}

void TTaskRecords::AppendUnusual(const TUnusual &unusual, QStringView stamp, QStringView statusText)
{
    std::memcpy(Grown(m_bytes, sizeof unusual), &unusual, sizeof unusual);
    // An empty text may have no storage at all: nothing to copy then.
    for (const QStringView text : { stamp, statusText }) {
        if (!text.isEmpty()) {
            std::memcpy(Grown(m_bytes, text.size() * 2), text.utf16(), size_t(text.size()) * 2);
        }
    }
}

void TTaskRecords::SetStatus(size_t index, int status)
{
    TRecord &record = m_records[qsizetype(index)];
    if (record.flags & Unusual) {
        TUnusual unusual = UnusualFields(record);
        if (unusual.statusUnits < 0) {
            std::memcpy(m_bytes.data() + record.at + offsetof(TUnusual, status), &status, sizeof status);
            return;
        }
        // The window writes a status as its number: the status's own text goes, and the task's bytes are made
        // anew at the end without it.
        const QString stamp = Stamp(record);
        const QByteArray name = m_bytes.mid(NameAt(record), record.nameBytes);
        unusual.status = status;
        unusual.statusUnits = -1;
        record.at = Position(m_bytes.size());
        AppendUnusual(unusual, stamp);
        m_bytes.append(name);
        Position(m_bytes.size());
    } else if (status == 0 || status == 1) {
        record.flags = quint8((record.flags & ~StatusOpen) | (status == 1 ? StatusOpen : 0));
    } else {
        // A status out of the usual goes with the other fields before the name: the task's bytes are made anew at
        // the end.
        const QString stamp = Stamp(record);
        const QByteArray name = m_bytes.mid(NameAt(record), record.nameBytes);
        record.at = Position(m_bytes.size());
        AppendUnusual({ 1, 1, status, quint32(stamp.size()), -1 }, stamp);
        m_bytes.append(name);
        record.flags = quint8((record.flags & NameForm) | Unusual);
        Position(m_bytes.size());
    }
}

void TTaskRecords::SetName(size_t index, const QString &name)
{
    TRecord &record = m_records[qsizetype(index)];
    QByteArray bytes;
    const quint8 form = AppendName(bytes, TTaskText::Utf16(name));
    const qsizetype nameAt = NameAt(record);
    // A name that takes no more bytes than the old one takes its place; a longer one goes to the end with the
    // task's other bytes, and the old ones stay there unused until the records are filled again.
    if (bytes.size() > qsizetype(record.nameBytes)) {
        const QByteArray before = m_bytes.mid(record.at, nameAt - record.at);
        record.at = Position(m_bytes.size());
        m_bytes.append(before);
        m_bytes.append(bytes);
        Position(m_bytes.size());
    } else {
        std::memcpy(m_bytes.data() + nameAt, bytes.constData(), size_t(bytes.size()));
    }
    record.nameBytes = quint32(bytes.size());
    record.flags = quint8((record.flags & ~NameForm) | form);
}

void TTaskRecords::Clear()
{
    m_records.clear();
    m_bytes.resize(0);
}

void TTaskRecords::Reserve(size_t count, qsizetype bytes)
{
    m_records.reserve(qsizetype(count + count / 32 + 16));
    if (bytes > 0) {
        m_bytes.reserve(bytes + bytes / 32 + 1024);
    }
}

TTaskRecords::TRecord TTaskRecords::CopiedFrom(const TTaskRecords &other, size_t index)
{
    TRecord record = other.Record(index);
    const qsizetype end = other.NameAt(record) + record.nameBytes;
    // Copied out first: `other` may be these very records.
    const QByteArray bytes = other.m_bytes.mid(record.at, end - record.at);
    record.at = Position(m_bytes.size());
    m_bytes.append(bytes);
    Position(m_bytes.size());
    return record;
}

void TTaskRecords::InsertFrom(size_t at, const TTaskRecords &other, size_t index)
{
    const TRecord record = CopiedFrom(other, index);
    m_records.insert(qsizetype(at), record);
}

void TTaskRecords::ReplaceFrom(size_t at, const TTaskRecords &other, size_t index)
{
    m_records[qsizetype(at)] = CopiedFrom(other, index);
}

void TTaskRecords::RemoveAt(size_t index)
{
    m_records.remove(qsizetype(index));
}
