#pragma once

#include <QWidget>

namespace tavrin::ui {

// The magnifier at the left end of the search field: a 16 x 16 line drawing in the secondary
// text colour, painted rather than taken from a font so that it is the same monochrome glyph
// on every system.
class SearchIcon : public QWidget {
    Q_OBJECT
public:
    explicit SearchIcon(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tavrin::ui
