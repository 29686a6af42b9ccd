#pragma once

// The "Плейлисты" part of the library panel: its heading with a "+" that asks for a new
// playlist, and the account's playlists by name, in the order the listener dragged them into.
// A right click offers to rename, export or delete one; the heading's menu to make or import one. It holds no
// playlists itself: it is handed the rows to show and reports what the listener did.

#include <QWidget>

#include <vector>

class QListWidget;
class QListWidgetItem;
class QMenu;
class QToolButton;

namespace tavrin::ui {

class PlaylistsSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int ID_ROLE = Qt::UserRole + 30;

    struct Row {
        qint64 id = 0;
        QString name;
        qint64 track_count = 0;
    };

    explicit PlaylistsSection(QWidget* parent = nullptr);

    // Replaces the rows, keeping the listener's order for those it has placed.
    void set_playlists(const std::vector<Row>& rows);
    // Marks one as the page shown (0: none).
    void select(qint64 id);
    // The ids top to bottom.
    std::vector<qint64> order() const;
    // Sets the order the rows are shown in (ids not listed keep their place after them).
    void set_order(const std::vector<qint64>& ids);

    QListWidget* list() const { return _list; }
    QToolButton* add_button() const { return _add; }
    QToolButton* import_button() const { return _import; }
    // The context menu of a row, as a right click shows it (for the render program and tests).
    QMenu* make_menu(qint64 id);
    // The heading's menu (the "+" button's arrow and a right click on the heading): a new
    // playlist, or one imported from a file.
    QMenu* make_heading_menu();

signals:
    void playlist_selected(qint64 id);
    void create_requested();
    void rename_requested(qint64 id);
    void delete_requested(qint64 id);
    void import_requested();
    void export_requested(qint64 id);
    void order_changed(const std::vector<qint64>& ids);

private:
    void _apply_style();
    void _resize_list();

    QListWidget* _list = nullptr;
    QToolButton* _add = nullptr;
    QToolButton* _import = nullptr;
    std::vector<qint64> _order; // the listener's, kept across refills
    bool _filling = false;
};

} // namespace tavrin::ui
