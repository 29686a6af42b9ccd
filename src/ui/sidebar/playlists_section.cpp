/*
 * Builds the playlists part of the library panel and keeps its rows in the listener's dragged
 * order. The constructor wires the buttons, the heading's menu, the rows' menus and row clicks to
 * signals, so the widget only reports what the listener asked for. Rows come in only through
 * set_playlists, which rebuilds the list with the ids in _order first and the others after them. A
 * drag ends in the model's rowsMoved, which stores the new top-to-bottom ids in _order and emits
 * order_changed, except while a refill runs under _filling. set_order replaces _order and shows
 * the current rows again through set_playlists.
 */
#include "ui/sidebar/playlists_section.h"

#include "ui/styles/styles.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrin::ui {

namespace {

// Each row's fixed height, set as its size hint and used by _resize_list to size the list.
constexpr int ROW_HEIGHT = 32;
// Rows shown before the section scrolls: the artists and albums above keep most of the panel.
constexpr int MOST_ROWS_SHOWN = 8;

} // namespace

PlaylistsSection::PlaylistsSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("playlistsSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(QStringLiteral("Плейлисты"), this);
    heading->setObjectName(QStringLiteral("playlistsHeading"));
    heading->setFont(ui_font(11, true));
    head->addWidget(heading);
    head->addStretch(1);
    _add = new QToolButton(this);
    _add->setObjectName(QStringLiteral("playlistsAdd"));
    _add->setText(QStringLiteral("+"));
    _add->setToolTip(QStringLiteral("Создать плейлист"));
    _add->setCursor(Qt::PointingHandCursor);
    _add->setFont(ui_font(13, true));
    _import = new QToolButton(this);
    // It takes the "+" button's object name, so the same stylesheet rules colour it and its hover.
    _import->setObjectName(QStringLiteral("playlistsAdd"));
    _import->setText(QStringLiteral("⤓"));
    _import->setToolTip(QStringLiteral("Импортировать плейлист…"));
    _import->setCursor(Qt::PointingHandCursor);
    _import->setFont(ui_font(12, true));
    head->addWidget(_import);
    head->addWidget(_add);
    layout->addLayout(head);
    // The heading opens its menu on a right click; each popup deletes itself on close, so menus do
    // not gather under this widget.
    heading->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(heading, &QLabel::customContextMenuRequested, this, [this, heading](const QPoint& at) {
        QMenu* menu = make_heading_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(heading->mapToGlobal(at));
    });

    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("playlistsList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setFocusPolicy(Qt::NoFocus);
    _list->setUniformItemSizes(true);
    // Rows are reordered only by dragging inside the list; each move reaches the rowsMoved handler
    // below.
    _list->setDragDropMode(QAbstractItemView::InternalMove);
    _list->setDefaultDropAction(Qt::MoveAction);
    _list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(_list);

    connect(_add, &QToolButton::clicked, this, &PlaylistsSection::create_requested);
    connect(_import, &QToolButton::clicked, this, &PlaylistsSection::import_requested);
    connect(_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { emit playlist_selected(item->data(ID_ROLE).toLongLong()); });
    connect(_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* item = _list->itemAt(at);
        // A right click on the empty space below the rows opens no menu.
        if (!item) return;
        QMenu* menu = make_menu(item->data(ID_ROLE).toLongLong());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(_list->viewport()->mapToGlobal(at));
    });
    connect(_list->model(), &QAbstractItemModel::rowsMoved, this, [this] {
        // While set_playlists refills, _filling makes this ignore any model move, so only the
        // listener's drag rewrites _order and emits order_changed.
        if (_filling) return;
        _order = order();
        emit order_changed(_order);
    });
    _apply_style();
    _resize_list();
}

// Each action captures the id, so the signal names the row that was right-clicked even if the rows
// are refilled while the menu is open.
QMenu* PlaylistsSection::make_menu(qint64 id) {
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("Переименовать")), &QAction::triggered, this,
            [this, id] { emit rename_requested(id); });
    connect(menu->addAction(QStringLiteral("Экспортировать…")), &QAction::triggered, this,
            [this, id] { emit export_requested(id); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Удалить плейлист")), &QAction::triggered, this,
            [this, id] { emit delete_requested(id); });
    return menu;
}

QMenu* PlaylistsSection::make_heading_menu() {
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("Новый плейлист…")), &QAction::triggered, this,
            &PlaylistsSection::create_requested);
    connect(menu->addAction(QStringLiteral("Импортировать плейлист…")), &QAction::triggered, this,
            &PlaylistsSection::import_requested);
    return menu;
}

void PlaylistsSection::_apply_style() {
    setStyleSheet(
        QStringLiteral("QLabel#playlistsHeading { color: %1; padding: 4px 6px; }"
                       "QToolButton#playlistsAdd { color: %2; background: transparent; border: none;"
                       " padding: 0 8px; }"
                       "QToolButton#playlistsAdd:hover { color: %1; }"
                       "QListWidget#playlistsList { background: transparent; border: none; color: %1; }"
                       "QListWidget#playlistsList::item { padding: 0 8px; border-radius: 6px; }"
                       "QListWidget#playlistsList::item:hover { background: %3; }"
                       "QListWidget#playlistsList::item:selected { background: %3; color: %1; }")
            .arg(color(QStringLiteral("TEXT_PRIMARY")), color(QStringLiteral("TEXT_SECONDARY")),
                 color(QStringLiteral("SURFACE_LIGHT"))));
}

void PlaylistsSection::_resize_list() {
    // The height grows with the rows up to MOST_ROWS_SHOWN, after which the list scrolls: 3 rows
    // give 3*32+2 = 98 pixels, and 12 rows give 8*32+2 = 258. With no rows the list is hidden.
    _list->setFixedHeight(std::min(_list->count(), MOST_ROWS_SHOWN) * ROW_HEIGHT + 2);
    _list->setVisible(_list->count() > 0);
}

void PlaylistsSection::set_playlists(const std::vector<Row>& rows) {
    // The selected id is read before the clear below, so the row with the same id can be marked
    // again after the refill; it is 0 when nothing is selected.
    const qint64 selected = _list->currentItem() && _list->currentItem()->isSelected()
                                ? _list->currentItem()->data(ID_ROLE).toLongLong()
                                : 0;
    // The listener's order first; playlists it never placed after them, as they came.
    std::vector<const Row*> shown;
    // With _order {5, 2} and rows {2, 7, 5}, this loop takes 5 then 2 and the next loop adds 7, so
    // the rows show 5, 2, 7. Ids in _order that have no row are skipped here but stay in _order.
    for (const qint64 id : _order)
        if (const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; });
            it != rows.end())
            shown.push_back(&*it);
    for (const Row& row : rows)
        if (std::find(_order.begin(), _order.end(), row.id) == _order.end()) shown.push_back(&row);
    // _filling is held across the clear and the inserts, so the rowsMoved handler leaves _order
    // alone.
    _filling = true;
    _list->clear();
    for (const Row* row : shown) {
        auto* item = new QListWidgetItem(row->name, _list);
        item->setData(ID_ROLE, row->id);
        item->setSizeHint(QSize(0, ROW_HEIGHT));
        item->setToolTip(row->name);
        if (row->id == selected) item->setSelected(true);
    }
    _filling = false;
    _resize_list();
}

void PlaylistsSection::select(qint64 id) {
    // Marks by id; id 0 unmarks every row, and an id that is not shown also leaves no row marked.
    for (int i = 0; i < _list->count(); ++i)
        _list->item(i)->setSelected(id != 0 && _list->item(i)->data(ID_ROLE).toLongLong() == id);
}

std::vector<qint64> PlaylistsSection::order() const {
    std::vector<qint64> ids;
    for (int i = 0; i < _list->count(); ++i)
        ids.push_back(_list->item(i)->data(ID_ROLE).toLongLong());
    return ids;
}

void PlaylistsSection::set_order(const std::vector<qint64>& ids) {
    // The rows on screen are shown again in the new order, with their names taken from the items'
    // text; track_count is not stored in the items, so it goes in as 0.
    _order = ids;
    std::vector<Row> rows;
    for (int i = 0; i < _list->count(); ++i)
        rows.push_back({_list->item(i)->data(ID_ROLE).toLongLong(), _list->item(i)->text(), 0});
    set_playlists(rows);
}

} // namespace tavrin::ui
