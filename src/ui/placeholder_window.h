#pragma once

#include <QApplication>
#include <QWidget>

namespace tavrin::ui {

// Applies the dark colour palette to the application.
void apply_dark_palette(QApplication& app);

// The top-level window until the main window exists: shows the server the client talks to
// and how many artists its library holds.
class PlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderWindow(QWidget* parent = nullptr);
};

} // namespace tavrin::ui
