#include "ui/pages/page_text.h"

namespace tavrin::ui {

QString count_text_exact(qsizetype count, const QString& one, const QString& few, const QString& many) {
    const QString& word = count == 1 ? one : (count >= 2 && count <= 4 ? few : many);
    return QStringLiteral("%1 %2").arg(count).arg(word);
}

QString count_text_russian(qsizetype count, const QString& one, const QString& few, const QString& many) {
    const qsizetype mod10 = count % 10, mod100 = count % 100;
    const QString* word = &many;
    if (mod10 == 1 && mod100 != 11)
        word = &one;
    else if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 11 && mod100 <= 14))
        word = &few;
    return QStringLiteral("%1 %2").arg(count).arg(*word);
}

} // namespace tavrin::ui
