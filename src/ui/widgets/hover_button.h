#pragma once

#include <QPushButton>

namespace tavrin::ui {

// A transparent, borderless button without keyboard focus that paints itself and knows whether
// the pointer is over it (a hover change repaints it).
class HoverButton : public QPushButton {
    Q_OBJECT
public:
    explicit HoverButton(const QString& text = {}, QWidget* parent = nullptr);

    bool hovered() const { return _hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool _hovered = false;
};

} // namespace tavrin::ui
