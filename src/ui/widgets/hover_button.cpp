#include "ui/widgets/hover_button.h"

namespace tavrin::ui {

HoverButton::HoverButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
}

void HoverButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

} // namespace tavrin::ui
