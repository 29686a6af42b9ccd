#pragma once

// One entry of the library panel drawn as a widget of its own: the liked-tracks row, which sits
// above the list of followed artists and saved albums and never takes part in their dragging.
// A 40 px cover (a picture, or a symbol on a colour) beside the name and an optional second
// line; lit while the mouse is over it or while it is selected.

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QLabel;

namespace tavrin::ui {

class SidebarItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int COVER_SIZE = 40;

    SidebarItem(const QString& text, const QString& subtitle, int radius, QWidget* parent = nullptr);

    // The picture cut to a 40 px square with the item's corner radius.
    void set_cover_pixmap(const QPixmap& pixmap);
    // `symbol` centred at 18 px over `background` (the item's own when invalid).
    void set_cover_symbol(const QString& symbol, const QColor& background = QColor());
    void set_selected(bool selected);
    bool selected() const { return _selected; }
    bool hovered() const { return _hovered; }

    QLabel* cover_label = nullptr;
    QLabel* name_label = nullptr;
    QLabel* subtitle_label = nullptr; // absent without a subtitle

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _apply_look();

    int _radius;
    bool _hovered = false;
    bool _selected = false;
};

} // namespace tavrin::ui
