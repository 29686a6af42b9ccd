/*
 * Builds the library panel: the account name, the "Библиотека" heading, an optional liked-tracks
 * row, a draggable list of artists and albums, and the playlists section below them.
 * load_account_content replaces the rows. Each row's cover comes from the provider's cache at
 * once, or waits in _waiting, keyed by url and corner radius, while batched requests are out;
 * _on_cover then fills the rows through persistent indexes. A drag reorders the rows, and
 * _on_rows_moved rebuilds _entries from them and emits their order keys. The hovered row is
 * tracked through an event filter on the viewport and handed to the delegate, which paints it.
 */
#include "ui/sidebar/sidebar.h"

#include "core/text/display_text.h"
#include "core/text/unicode_text.h"
#include "ui/images/image_utils.h"
#include "ui/sidebar/playlists_section.h"
#include "ui/sidebar/sidebar_item.h"
#include "ui/sidebar/sidebar_item_delegate.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/library_text.h"
#include "workers/cover_provider.h"

#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

QString shown_or_unknown(const QString& cleaned) {
    // An empty cleaned name becomes UNKNOWN_TEXT, so a row never shows blank.
    return cleaned.isEmpty() ? UNKNOWN_TEXT : cleaned;
}

// The one data type the list writes for a drag and lists as the type it takes.
const QString ROW_KEYS_MIME = QStringLiteral("application/x-tavrin-sidebar-keys");

// The list's dragged rows travel as their order keys: the rows' records cannot be written into
// a drag's data, and a move inside the list needs nothing more.
class SidebarList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    QStringList mimeTypes() const override { return {ROW_KEYS_MIME}; }
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
        // The keys are joined by newlines: dragging two rows gives "artist::A\nalbum::A||B" as
        // UTF-8. A row whose SR_KEY is unset adds an empty line.
        QStringList keys;
        for (const QListWidgetItem* item : items)
            keys << item->data(Sidebar::SR_KEY).toString();
        auto* data = new QMimeData;
        data->setData(ROW_KEYS_MIME, keys.join(QLatin1Char('\n')).toUtf8());
        return data;
    }
};

} // namespace

QString Sidebar::artist_key(const ArtistRecord& artist) {
    // The key is built from the raw artist name passed through strip_unicode_space, not from the
    // cleaned display name.
    return QStringLiteral("artist::") + strip_unicode_space(artist.artist);
}

QString Sidebar::album_key(const AlbumRecord& album, const ArtistRecord& artist) {
    // The key joins the artist and the title with "||", so albums with the same title by different
    // artists get different keys.
    return QStringLiteral("album::") + strip_unicode_space(artist.artist) + QStringLiteral("||") +
           strip_unicode_space(album.title);
}

Sidebar::Sidebar(CoverProvider* covers, QString liked_icon, QWidget* parent)
    : QWidget(parent), _covers(covers), _liked_icon(std::move(liked_icon)) {
    follow_accent(this);
    setObjectName(QStringLiteral("sidebar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(WIDTH);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    auto* user_line = new QHBoxLayout;
    user_line->setContentsMargins(6, 0, 0, 0);
    user_label = new QLabel(this);
    user_label->setObjectName(QStringLiteral("sidebarUser"));
    user_label->setTextFormat(Qt::PlainText);
    user_label->setFont(ui_font(10, true));
    user_line->addWidget(user_label);
    user_line->addStretch(1);
    layout->addLayout(user_line);

    heading = new QLabel(QStringLiteral("Библиотека"), this);
    heading->setObjectName(QStringLiteral("sidebarHeading"));
    heading->setFont(ui_font(11, true));
    layout->addWidget(heading);

    // This empty slot sits between the heading and the list, so the liked row added later appears
    // above the artists and albums.
    _liked_slot = new QVBoxLayout;
    _liked_slot->setContentsMargins(0, 0, 0, 0);
    _liked_slot->setSpacing(0);
    layout->addLayout(_liked_slot);

    _list = new SidebarList(this);
    _list->setObjectName(QStringLiteral("sidebarList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setMouseTracking(true);
    _list->viewport()->setMouseTracking(true);
    _list->setFocusPolicy(Qt::NoFocus);
    _list->setSpacing(2);
    _list->setUniformItemSizes(true);
    _list->setDragDropMode(QAbstractItemView::InternalMove);
    _list->setDefaultDropAction(Qt::MoveAction);
    _list->setDragEnabled(true);
    _list->setAcceptDrops(true);
    _list->setDropIndicatorShown(true);
    _delegate = new SidebarItemDelegate(_list);
    _list->setItemDelegate(_delegate);
    // The viewport's filter supplies the hover: entered sets it as the pointer moves onto a row,
    // but only the filter clears it when the pointer leaves.
    _list->viewport()->installEventFilter(this);
    // The list takes stretch 1, so it fills the height the playlists section below it does not
    // use.
    layout->addWidget(_list, 1);
    _playlists = new PlaylistsSection(this);
    layout->addWidget(_playlists);

    connect(_list, &QListWidget::itemClicked, this, &Sidebar::_on_item_clicked);
    connect(_list, &QListWidget::entered, this, &Sidebar::_set_hovered);
    connect(_list->model(), &QAbstractItemModel::rowsMoved, this, &Sidebar::_on_rows_moved);
    _apply_style();
}

Sidebar::~Sidebar() {
    // Withdraws the cover requests made under this widget, whose callbacks capture this.
    if (_covers) _covers->cancel(this);
}

void Sidebar::_apply_style() {
    setStyleSheet(QStringLiteral("QWidget#sidebar { background: %1; border-right: 1px solid %2; }"
                                 "QLabel#sidebarUser { color: %3; }"
                                 "QLabel#sidebarHeading { color: %3; padding: 4px 6px; }"
                                 "QListWidget#sidebarList { background: transparent; border: none; }")
                      .arg(color(QStringLiteral("SURFACE")), color(QStringLiteral("SURFACE_LIGHT")),
                           color(QStringLiteral("TEXT_PRIMARY"))) +
                  get_scrollbar_style());
}

void Sidebar::apply_accent() {
    // The liked row's fallback heart stands on the accent; the list reads colours as it paints.
    if (_liked_item) _set_liked_cover();
    _list->viewport()->update();
}

void Sidebar::set_username(const QString& login) {
    user_label->setText(login);
}

void Sidebar::load_account_content(bool liked, const std::vector<SidebarEntry>& entries) {
    // The liked-tracks row.
    if (liked && !_liked_item) {
        _make_liked_item();
    } else if (!liked && _liked_item) {
        // std::exchange clears the member before the row is deleted.
        delete std::exchange(_liked_item, nullptr);
    }

    // The same rows as shown (a like changed, not the follows or the library): the list, its
    // selection, its scroll position and its covers stay as they are.
    if (entries == _entries && _list->count() == int(entries.size())) return;

    // The pending covers belong to rows about to be removed, so their requests are cancelled,
    // their queue is emptied and the hover index is dropped.
    if (_covers) _covers->cancel(this);
    _waiting.clear();
    _delegate->hovered = QPersistentModelIndex();
    _rebuilding = true;
    // _rebuilding stays set for the whole refill and the guard clears it on any exit, so
    // _on_rows_moved ignores model changes made here.
    const auto done = qScopeGuard([this] { _rebuilding = false; });
    // Paints are held off until every row is in, instead of one repaint for each row.
    _list->setUpdatesEnabled(false);
    _list->clear();
    _entries.clear();
    _entries.reserve(entries.size());
    // An entry that lacks its records gets no row and is not kept, so _entries matches the rows
    // one for one: five entries with one album missing its artist give four rows and four entries.
    for (const SidebarEntry& entry : entries) {
        QListWidgetItem* item = nullptr;
        if (entry.kind == SidebarEntry::Kind::artist && entry.artist)
            item = _make_artist_row(entry);
        else if (entry.kind == SidebarEntry::Kind::album && entry.album && entry.artist)
            item = _make_album_row(entry);
        if (!item) continue;
        _list->addItem(item);
        _entries.push_back(entry);
        const QString& cover =
            entry.kind == SidebarEntry::Kind::artist ? entry.artist->cover : entry.album->cover;
        if (!cover.isEmpty()) _queue_cover(item, cover);
    }
    _list->setUpdatesEnabled(true);
    // Covers are asked for only after every row is queued, so the requests can be batched across
    // all the rows.
    _request_covers();
}

void Sidebar::_make_liked_item() {
    _liked_item = new SidebarItem(QStringLiteral("Понравившиеся треки"), QString(), ALBUM_RADIUS, this);
    _set_liked_cover();
    connect(_liked_item, &SidebarItem::clicked, this, [this] {
        select_liked_tracks();
        emit liked_tracks_selected();
    });
    _liked_slot->addWidget(_liked_item);
}

void Sidebar::_set_liked_cover() {
    // The icon file is used when it exists and decodes; otherwise the heart is drawn in the
    // current PRIMARY colour, which is why apply_accent calls this again.
    if (!_liked_icon.isEmpty() && QFileInfo::exists(_liked_icon)) {
        const QPixmap icon = QPixmap::fromImage(QImageReader(_liked_icon).read());
        if (!icon.isNull()) {
            _liked_item->set_cover_pixmap(icon);
            return;
        }
    }
    _liked_item->set_cover_symbol(QStringLiteral("♥"), QColor(color(QStringLiteral("PRIMARY"))));
}

QListWidgetItem* Sidebar::_make_artist_row(const SidebarEntry& entry) {
    const ArtistRecord& artist = *entry.artist;
    auto* item = new QListWidgetItem;
    const QString name = shown_or_unknown(clean_artist_name(artist.artist));
    item->setData(Qt::DisplayRole, name);
    item->setData(Qt::ToolTipRole, tooltip_text(name));
    item->setData(SR_KEY, artist_key(artist));
    item->setData(SR_SUBTITLE, QStringLiteral("Исполнитель"));
    item->setData(SR_RADIUS, ARTIST_RADIUS);
    item->setData(SR_FALLBACK, QStringLiteral("♪"));
    item->setData(SR_CLICK_DATA, QVariant::fromValue(entry));
    item->setData(SR_KIND, QStringLiteral("artist"));
    // Rows are dragged, never dropped onto: a drop lands between them.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    return item;
}

QListWidgetItem* Sidebar::_make_album_row(const SidebarEntry& entry) {
    const AlbumRecord& album = *entry.album;
    auto* item = new QListWidgetItem;
    const QString title = shown_or_unknown(clean_title(album.title));
    item->setData(Qt::DisplayRole, title);
    item->setData(Qt::ToolTipRole, tooltip_text(title));
    item->setData(SR_KEY, album_key(album, *entry.artist));
    item->setData(SR_SUBTITLE, QStringLiteral("Альбом"));
    item->setData(SR_RADIUS, ALBUM_RADIUS);
    item->setData(SR_FALLBACK, QStringLiteral("♪"));
    item->setData(SR_CLICK_DATA, QVariant::fromValue(entry));
    item->setData(SR_KIND, QStringLiteral("album"));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    return item;
}

void Sidebar::_queue_cover(QListWidgetItem* item, const QString& cover) {
    // A cached cover is set at once. Otherwise the row waits under its (url, radius) pair, so two
    // rows with the same cover share one request, and its persistent index follows the row through
    // drags.
    if (!_covers) return;
    const QString url = _covers->cover_url(cover);
    const int radius = item->data(SR_RADIUS).toInt();
    if (auto cached = _covers->peek(url, COVER_SIZE, radius)) {
        item->setData(SR_COVER, *cached);
        return;
    }
    _waiting[{url, radius}].append(QPersistentModelIndex(_list->indexFromItem(item)));
}

void Sidebar::_request_covers() {
    if (!_covers || _waiting.isEmpty()) return;
    // The corner radius is part of each request, so urls are batched separately for artists and
    // for albums.
    for (const int radius : {ARTIST_RADIUS, ALBUM_RADIUS}) {
        QStringList batch;
        const auto send = [&] {
            if (batch.isEmpty()) return;
            _covers->request(this, batch, COVER_SIZE, radius,
                             [this, radius](const QString& url, const QPixmap& picture) {
                                 _on_cover(url, radius, picture);
                             });
            batch.clear();
        };
        for (auto it = _waiting.cbegin(); it != _waiting.cend(); ++it) {
            if (it.key().second != radius) continue;
            batch << it.key().first;
            // A full batch goes out at once: if COVERS_PER_REQUEST were 10, 25 artist urls would
            // go as 10, 10 and 5.
            if (batch.size() == COVERS_PER_REQUEST) send();
        }
        // Sends what is left after the loop, the last partial batch.
        send();
    }
}

void Sidebar::_on_cover(const QString& url, int radius, const QPixmap& picture) {
    // A failed picture leaves the rows waiting in _waiting, with no cover set.
    if (picture.isNull()) return;
    // take removes the pair, so a second answer for the same url and radius finds no rows to fill.
    const QList<QPersistentModelIndex> rows = _waiting.take({url, radius});
    for (const QPersistentModelIndex& index : rows)
        // A row removed since (a refill cancels its requests, a drag keeps the index) is skipped.
        if (index.isValid()) _list->model()->setData(index, picture, SR_COVER);
    _list->viewport()->update();
}

void Sidebar::select_artist(const QString& name) {
    // Clears both selections first, so no row is left marked when no artist matches.
    if (_liked_item) _liked_item->set_selected(false);
    _list->clearSelection();
    for (int row = 0; row < _list->count(); ++row) {
        QListWidgetItem* item = _list->item(row);
        if (item->data(SR_KIND).toString() != QLatin1String("artist")) continue;
        const auto entry = item->data(SR_CLICK_DATA).value<SidebarEntry>();
        // Matches the record's raw artist name, not the cleaned name the row shows.
        if (entry.artist && entry.artist->artist == name) {
            item->setSelected(true);
            return;
        }
    }
}

void Sidebar::select_liked_tracks() {
    _list->clearSelection();
    if (_liked_item) _liked_item->set_selected(true);
}

QStringList Sidebar::order_keys() const {
    QStringList keys;
    for (int row = 0; row < _list->count(); ++row) {
        const QString key = _list->item(row)->data(SR_KEY).toString();
        // Rows without a key are left out of the order.
        if (!key.isEmpty()) keys << key;
    }
    return keys;
}

void Sidebar::_on_item_clicked(QListWidgetItem* item) {
    if (!item) return;
    // Choosing a list row unmarks the liked row, which lives outside the list's selection.
    if (_liked_item) _liked_item->set_selected(false);
    const auto entry = item->data(SR_CLICK_DATA).value<SidebarEntry>();
    if (entry.kind == SidebarEntry::Kind::artist && entry.artist)
        emit artist_selected(entry.artist);
    else if (entry.kind == SidebarEntry::Kind::album && entry.album && entry.artist)
        emit album_selected(entry.album, entry.artist);
}

void Sidebar::_on_rows_moved() {
    if (_rebuilding) return;
    // The rows as they now stand are the rows shown: a later refill with this order keeps them.
    std::vector<SidebarEntry> moved;
    moved.reserve(size_t(_list->count()));
    for (int row = 0; row < _list->count(); ++row)
        moved.push_back(_list->item(row)->data(SR_CLICK_DATA).value<SidebarEntry>());
    _entries = std::move(moved);
    // The order goes out as the rows' keys, the same keys a drag carries.
    emit order_changed(order_keys());
}

void Sidebar::_set_hovered(const QModelIndex& index) {
    // An unchanged hover skips the repaint that each mouse move would otherwise cause.
    if (_delegate->hovered == index) return;
    _delegate->hovered = QPersistentModelIndex(index);
    _list->viewport()->update();
}

bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list->viewport()) {
        if (event->type() == QEvent::Leave)
            _set_hovered(QModelIndex());
        else if (event->type() == QEvent::MouseMove)
            _set_hovered(_list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
    }
    // The event is passed on, so the viewport still handles the moves and leaves it watches.
    return QWidget::eventFilter(watched, event);
}

} // namespace tavrin::ui
