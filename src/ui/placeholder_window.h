#pragma once

#include "core/library/library_manager.h"
#include "core/threads/result_handoff.h"

#include <QApplication>
#include <QWidget>

#include <memory>

class QLabel;
class QListWidget;

namespace tavrin::ui {

// Applies the dark colour palette to the application.
void apply_dark_palette(QApplication& app);

// The top-level window until the main window exists: the server the client talks to and the
// artists of its library, shown from the cache at once and refreshed from the server.
class PlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderWindow(QWidget* parent = nullptr);
    ~PlaceholderWindow() override;

private:
    void _show_library(const ArtistList& artists, bool from_server);

    std::shared_ptr<LibraryManager> _library;
    std::shared_ptr<ResultHandoff> _handoff;
    QLabel* _status = nullptr;
    QListWidget* _artists = nullptr;
};

} // namespace tavrin::ui
