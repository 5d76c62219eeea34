/*
 * Judges names by their spelling alone, without looking at the disk: isUnsafeName adds the Windows
 * rules only in a Windows build, and canNameLocalEntry is the looser test.
 */
#include "mirror/NameRules.h"

#include "ftp/WireText.h"

#include <QRegularExpression>

namespace NameRules {

bool isUnsafeName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        WireText::holdsRawBytes(name))
        return true;
    for (const QChar c : name) {
        // A backslash is refused on every platform, though only Windows separates folders with it.
        switch (c.unicode()) {
        case '/':
        case '\\':
        case 0:
        case '\r':
        case '\n':
            return true;
        default:
            break;
        }
    }
#ifdef Q_OS_WIN
    return isUnsafeOnWindows(name);
#else
    return false;
#endif
}

bool isUnsafeOnWindows(const QString &name)
{
    // "C:x" names another drive, "a:b" an alternate data stream.
    if (name.contains(QLatin1Char(':')) || name.endsWith(QLatin1Char('.')) ||
        name.endsWith(QLatin1Char(' ')))
        return true;
    // A device name stays one whatever extension follows it, and blanks before the dot.
    QString base = name.section(QLatin1Char('.'), 0, 0).toUpper();
    // "nul .txt" becomes "NUL " above and "NUL" here, which the anchored pattern needs to match.
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    // Exactly one digit may follow, superscripts included: "com1.log" is refused, "COM10" passes.
    static const QRegularExpression device(QStringLiteral(
        "^(CON|PRN|AUX|NUL|COM[0-9\u00B9\u00B2\u00B3]|LPT[0-9\u00B9\u00B2\u00B3])$"));
    return device.match(base).hasMatch();
}

// Lets "a\b" or a name with a line break pass, unlike isUnsafeName.
bool canNameLocalEntry(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           !WireText::holdsRawBytes(name);
}

} // namespace NameRules
