#include "ftp/WireText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
constexpr char16_t rawBase = 0xF700; // raw byte b stands as rawBase + b, for b from 0x80 on
constexpr char16_t firstRaw = rawBase + 0x80;
constexpr char16_t lastRaw = rawBase + 0xFF;

// Windows-1252, the reading of "auto", is Latin-1 but for 0x80 to 0x9F. It is read here rather
// than through the system's converters, which on Windows (Qt without ICU) know no Windows-1252 at
// all. Its five unassigned bytes read as the C1 controls of their number, as ICU reads them.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isWindows1252(const QString &encoding)
{
    return encoding.compare(QLatin1String("Windows-1252"), Qt::CaseInsensitive) == 0 ||
           encoding.compare(QLatin1String("CP1252"), Qt::CaseInsensitive) == 0;
}

QString fromWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes.at(i));
        text[i] = QChar(b >= 0x80 && b < 0xA0 ? windows1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

// False when the text holds a character Windows-1252 has no byte for.
bool toWindows1252(QStringView text, QByteArray *bytes)
{
    bytes->clear();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int byte = u < 0x80 || (u >= 0xA0 && u <= 0xFF) ? int(u) : -1;
        for (int i = 0; byte < 0 && i < 32; ++i) {
            if (windows1252High[i] == u)
                byte = 0x80 + i;
        }
        if (byte < 0)
            return false;
        bytes->append(char(byte));
    }
    return true;
}

// The bytes read in encoding; false when it is no encoding this system knows or the bytes do
// not read in it.
bool decodeIn(const QString &encoding, const QByteArray &bytes, QString *text)
{
    if (isWindows1252(encoding)) {
        *text = fromWindows1252(bytes);
        return true;
    }
    QStringDecoder decoder(encoding.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return false;
    *text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool encodeIn(const QString &encoding, const QString &text, QByteArray *bytes)
{
    if (isWindows1252(encoding))
        return toWindows1252(text, bytes);
    QStringEncoder encoder(encoding.toLatin1().constData(), QStringEncoder::Flag::Stateless);
    if (!encoder.isValid())
        return false;
    *bytes = encoder.encode(text);
    return !encoder.hasError();
}

bool isContinuation(uchar b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `at`, or 0 when the byte there begins none.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype at)
{
    const auto byte = [&bytes](qsizetype i) { return uchar(bytes.at(i)); };
    const uchar lead = byte(at);
    qsizetype length = 0;
    uchar low = 0x80;  // the second byte's bounds, which rule out overlong forms, surrogates
    uchar high = 0xBF; // and code points beyond U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (qsizetype i = at + 2; i < at + length; ++i) {
        if (!isContinuation(byte(i)))
            return 0;
    }
    return length;
}

bool holdsRawRange(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= firstRaw && c.unicode() <= lastRaw)
            return true;
    }
    return false;
}
} // namespace

namespace WireText {
QString fromBytes(QByteArrayView bytes)
{
    const QString plain = QString::fromUtf8(bytes);
    if (!plain.contains(QChar::ReplacementCharacter) && !holdsRawRange(plain))
        return plain;
    QString text;
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const uchar lead = uchar(bytes.at(at));
        if (lead < 0x80) {
            text += QLatin1Char(char(lead));
            ++at;
            continue;
        }
        const qsizetype length = sequenceLength(bytes, at);
        const QString decoded =
            length > 0 ? QString::fromUtf8(bytes.sliced(at, length)) : QString();
        // A character of the raw range itself goes as its bytes, or it would read back as one.
        if (length > 0 && !holdsRawRange(decoded)) {
            text += decoded;
            at += length;
            continue;
        }
        for (const qsizetype end = at + qMax<qsizetype>(length, 1); at < end; ++at)
            text += QChar(char16_t(rawBase + uchar(bytes.at(at))));
    }
    return text;
}

QByteArray toBytes(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const int raw = i < text.size() ? rawByte(text.at(i)) : -1;
        if (raw < 0 && i < text.size())
            continue;
        bytes += text.sliced(runStart, i - runStart).toUtf8();
        if (raw >= 0)
            bytes += char(raw);
        runStart = i + 1;
    }
    return bytes;
}

bool holdsRawBytes(QStringView text)
{
    return holdsRawRange(text);
}

int rawByte(QChar c)
{
    return c.unicode() >= firstRaw && c.unicode() <= lastRaw ? int(c.unicode() - rawBase) : -1;
}

QString encodingOf(const QString &setting)
{
    const QString name = setting.trimmed();
    return name.isEmpty() || name.compare(autoEncoding, Qt::CaseInsensitive) == 0
               ? QStringLiteral("Windows-1252")
               : name;
}

bool isKnownEncoding(const QString &setting)
{
    const QString encoding = encodingOf(setting);
    return isWindows1252(encoding) || QStringDecoder(encoding.toLatin1().constData()).isValid();
}

QString localName(const QString &wireName, const QString &encoding)
{
    if (!holdsRawBytes(wireName))
        return wireName;
    const QByteArray bytes = toBytes(wireName);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString asUtf8 = utf8.decode(bytes);
    if (!utf8.hasError())
        return asUtf8;
    QString read;
    return decodeIn(encodingOf(encoding), bytes, &read) ? read : wireName;
}

QStringList wireNames(const QString &localName, const QString &encoding)
{
    QStringList names{localName};
    QByteArray bytes;
    if (!encodeIn(encodingOf(encoding), localName, &bytes))
        return names;
    const QString wire = fromBytes(bytes);
    if (wire != localName && WireText::localName(wire, encoding) == localName)
        names << wire;
    return names;
}
} // namespace WireText
