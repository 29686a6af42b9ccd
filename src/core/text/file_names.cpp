#include "core/text/file_names.h"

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

} // namespace tavrin
