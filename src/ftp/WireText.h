#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

// Text as it travels on an FTP connection. Servers send names as bytes, and not every server's
// bytes are UTF-8 (a Latin-1 "café" is "caf\xe9"). Read with fromBytes, every byte that is no
// UTF-8 stands as one character of its own, U+F780 to U+F7FF, and toBytes turns those back into
// the very bytes, so a command names the file exactly as the server listed it. A name's local
// reading, what it is called on disk and in the log, comes from localName.
namespace WireText {
// The setting that reads names that are not UTF-8 as Windows-1252, the most common other choice.
inline constexpr QLatin1StringView autoEncoding{"auto"};

// The bytes as text; valid UTF-8 reads as it is.
QString fromBytes(QByteArrayView bytes);
// The text as bytes: UTF-8, with each raw byte of fromBytes given back as it was.
QByteArray toBytes(QStringView text);
// Whether the text holds bytes that were no UTF-8.
bool holdsRawBytes(QStringView text);
// A character of fromBytes that stands for a raw byte, or -1.
int rawByte(QChar c);

// The encoding that names that are not UTF-8 are read in: encoding itself, or Windows-1252 for
// "auto" and an empty setting.
QString encodingOf(const QString &setting);
// Whether the setting names an encoding this system can read.
bool isKnownEncoding(const QString &setting);
// The name's local reading: itself when it is UTF-8, otherwise its bytes read in the encoding.
// A name that encoding cannot read either comes back unchanged, raw bytes and all, which no
// local name may hold.
QString localName(const QString &wireName, const QString &encoding);
// The names a server may list for a local name, each as fromBytes reads it: the name itself, and
// its bytes in the encoding when localName reads those back as the name.
QStringList wireNames(const QString &localName, const QString &encoding);
} // namespace WireText
