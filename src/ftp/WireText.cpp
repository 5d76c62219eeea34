#include "ftp/WireText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
constexpr char16_t rawBase = 0xF700; // raw byte b stands as rawBase + b, for b from 0x80 on
constexpr char16_t firstRaw = rawBase + 0x80;
constexpr char16_t lastRaw = rawBase + 0xFF;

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
    return QStringDecoder(encodingOf(setting).toLatin1().constData()).isValid();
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
    QStringDecoder other(encodingOf(encoding).toLatin1().constData(),
                         QStringDecoder::Flag::Stateless);
    if (!other.isValid())
        return wireName;
    const QString read = other.decode(bytes);
    return other.hasError() ? wireName : read;
}

QStringList wireNames(const QString &localName, const QString &encoding)
{
    QStringList names{localName};
    QStringEncoder other(encodingOf(encoding).toLatin1().constData(),
                         QStringEncoder::Flag::Stateless);
    if (!other.isValid())
        return names;
    const QByteArray bytes = other.encode(localName);
    const QString wire = fromBytes(bytes);
    if (!other.hasError() && wire != localName && WireText::localName(wire, encoding) == localName)
        names << wire;
    return names;
}
} // namespace WireText
