#include "ui/widgets/library_text.h"

#include <QLabel>
#include <QTextDocument>

namespace tavrin::ui {

QString button_text(const QString& text) {
    QString escaped = text;
    return escaped.replace(u'&', QStringLiteral("&&"));
}

QString tooltip_text(const QString& text) {
    // A tooltip takes rich text only when the text looks like it; escaped, it shows as written.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

void set_library_text(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

} // namespace tavrin::ui
