#pragma once

#include <QLabel>

namespace tavrin::ui {

// A text that acts as a link: pointing-hand cursor, `clicked` on a left-button press, the
// primary or the secondary text colour, and the primary colour underlined under the pointer.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(const QString& text = {}, bool primary = false, QWidget* parent = nullptr);

    bool primary() const { return _primary; }
    // Re-applies the style from the current colour table.
    void _update_style();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool _primary;
};

} // namespace tavrin::ui
