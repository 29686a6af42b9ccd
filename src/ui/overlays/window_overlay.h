#pragma once

// What the full-window views over the main window share: the view covers the window's whole
// area, the sidebar, the pages and the bar alike, on a blurred and darkened snapshot of what
// the window showed when the view opened; it holds the keyboard focus while open, and Escape
// or a left press outside its buttons closes it. The window forwards its resizes
// (follow_window); the snapshot is not taken again then, it is stretched to the new size.

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace tavrin::ui {

class WindowOverlay : public QWidget {
    Q_OBJECT
public:
    // `fill` is painted while there is no snapshot. The overlay starts hidden.
    WindowOverlay(const QColor& fill, QWidget* window);

    // Closes the view: stops what it loads and hides it.
    virtual void hide_viewer() = 0;

    // Takes the window's whole rectangle again; nothing while the view is hidden.
    void follow_window();

    // The blurred snapshot taken when the view last opened; null before.
    const QPixmap& backdrop() const { return _backdrop; }

signals:
    void closed();

protected:
    // Takes the window's rectangle and its snapshot, blurred, as the backdrop. The view hides
    // first, so that it is never part of its own snapshot.
    void _take_backdrop();
    // Raises the view above its siblings, shows it and gives it the keyboard focus.
    void _present();
    // Hides the view and reports it.
    void _hide_and_report();
    // The backdrop at the view's current size, scaled once per size.
    const QPixmap& _sized_backdrop();
    // Lays the content out again for the current size.
    virtual void _relayout() {}

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor _fill;
    QPixmap _backdrop;
    QPixmap _sized; // _backdrop at the size it was last painted
};

} // namespace tavrin::ui
