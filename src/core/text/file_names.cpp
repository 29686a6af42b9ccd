#include "core/text/file_names.h"

#include <QStringList>

namespace tavrin {

QString _safe_filename(const QString& text) {
    QString name = text;
    for (QChar& c : name) {
        switch (c.unicode()) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'/':
        case u'\\':
        case u'|':
        case u'?':
        case u'*':
            c = u'_';
            break;
        default:
            break;
        }
    }
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && (name[begin] == u'.' || name[begin] == u' '))
        ++begin;
    while (end > begin && (name[end - 1] == u'.' || name[end - 1] == u' '))
        --end;
    if (begin == end) return QStringLiteral("unknown");
    return name.sliced(begin, end - begin);
}

bool _is_portable_filename(const QString& name) {
    if (name.isEmpty() || name.endsWith(u'.') || name.endsWith(u' ')) return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c)) return false;
    static const QStringList reserved = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
        QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
        QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
        QStringLiteral("LPT8"), QStringLiteral("LPT9")};
    // "NUL.png" names the device as well.
    const QString stem = name.section(u'.', 0, 0).trimmed();
    return !reserved.contains(stem, Qt::CaseInsensitive);
}

} // namespace tavrin
