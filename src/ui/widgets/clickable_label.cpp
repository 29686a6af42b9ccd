/*
 * A plain-text label that emits clicked on a left press and takes its colours from the colour
 * table when styled.
 */
#include "ui/widgets/clickable_label.h"

#include "ui/styles/styles.h"

#include <QMouseEvent>

namespace tavrin::ui {

ClickableLabel::ClickableLabel(const QString& text, bool primary, QWidget* parent)
    : QLabel(parent), _primary(primary) {
    // It shows library text (titles, names): as written, whatever it looks like.
    setTextFormat(Qt::PlainText);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    _update_style();
}

void ClickableLabel::_update_style() {
    // Colours are read when this runs, so a later theme or accent change shows only after it runs
    // again.
    setStyleSheet(QStringLiteral("QLabel { padding: 0px; margin: 0px; border: none; color: %1; }"
                                 "QLabel:hover { color: %2; text-decoration: underline; }")
                      .arg(color(_primary ? "TEXT_PRIMARY" : "TEXT_SECONDARY"), color("TEXT_PRIMARY")));
}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    // The press still reaches QLabel's default handling after clicked is emitted.
    QLabel::mousePressEvent(event);
}

} // namespace tavrin::ui
