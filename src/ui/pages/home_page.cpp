#include "ui/pages/home_page.h"

#include "ui/pages/album_grid.h"
#include "ui/pages/all_artists_page.h"
#include "ui/styles/styles.h"
#include "workers/cover_provider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

constexpr int CARD_SIZE = AlbumGridWidget::CARD_SIZE;
constexpr int CARD_COVER = AlbumGridWidget::CARD_COVER;
constexpr int CARD_RADIUS = AlbumGridWidget::CARD_RADIUS;
constexpr int CARD_SPACING = AlbumGridWidget::SPACING;

QString text_colour(const char* key) {
    return QStringLiteral("color: %1; background: transparent;").arg(color(QString::fromLatin1(key)));
}

QPushButton* make_link(const QString& text, QWidget* parent) {
    auto* link = new QPushButton(text, parent);
    link->setFlat(true);
    link->setFocusPolicy(Qt::NoFocus);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(ui_font(9.5, true));
    link->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 2px 4px; }"
                       "QPushButton:hover { color: %2; }")
            .arg(color(QStringLiteral("TEXT_SECONDARY")), color(QStringLiteral("TEXT_PRIMARY"))));
    return link;
}

} // namespace

ShelfRow::ShelfRow(const HomeShelf& shelf, PageContext context, QWidget* parent)
    : QWidget(parent), _kind(shelf.kind) {
    setObjectName(QStringLiteral("shelfRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(6, 0, 0, 0);
    auto* title = new QLabel(shelf_title(shelf.kind), this);
    title->setObjectName(QStringLiteral("shelfTitle"));
    title->setFont(ui_font(14, true));
    title->setStyleSheet(text_colour("TEXT_PRIMARY"));
    header->addWidget(title, 1);
    _show_all = make_link(QStringLiteral("Показать все"), this);
    connect(_show_all, &QPushButton::clicked, this, [this] { emit show_all_clicked(_kind); });
    // The album to go on with is one album: there is no more of it to show.
    _show_all->setVisible(shelf.kind != ShelfKind::continue_listening);
    header->addWidget(_show_all);
    layout->addLayout(header);

    // The cards are placed by hand: a row never asks for more width than the page has, and the
    // cards it cannot hold wait behind "Показать все" rather than scrolling sideways.
    _strip = new QWidget(this);
    _strip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    int height = 0;
    for (const ShelfAlbum& entry : shelf.albums) {
        const QString& path = entry.album->cover;
        auto* card =
            new AlbumWidget(entry.album, path.isEmpty() ? QString() : context.covers->cover_url(path),
                            CARD_SIZE, CARD_COVER, CARD_RADIUS, _strip);
        card->add_play_button();
        connect(card, &AlbumWidget::clicked, this, [this, entry] { emit album_clicked(entry); });
        connect(card, &AlbumWidget::play_clicked, this, [this, entry] { emit album_play_requested(entry); });
        card->resize(card->sizeHint());
        height = std::max(height, card->height());
        _cards.push_back(card);
    }
    _strip->setFixedHeight(height);
    layout->addWidget(_strip);
}

int ShelfRow::visible_cards() const {
    const int width = this->width() > 0 ? this->width() : 800;
    return std::max(1, (width + CARD_SPACING) / (CARD_SIZE + CARD_SPACING));
}

void ShelfRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _fit_cards();
}

void ShelfRow::_fit_cards() {
    const int shown = visible_cards();
    for (size_t i = 0; i < _cards.size(); ++i) {
        _cards[i]->move(int(i) * (CARD_SIZE + CARD_SPACING), 0);
        _cards[i]->setVisible(int(i) < shown);
    }
}

HomePage::HomePage(PageContext context, QWidget* parent) : QWidget(parent), _context(std::move(context)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    layout->addWidget(_stack);

    _welcome = new WelcomePage(_stack);
    _stack->addWidget(_welcome);

    _shelves_scroll = make_page_scroll_area(_stack);
    auto* content = new QWidget(_shelves_scroll);
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    _shelves_layout = new QVBoxLayout(content);
    _shelves_layout->setContentsMargins(20, 16, 20, 20);
    _shelves_layout->setSpacing(22);
    auto* heading = new QLabel(QStringLiteral("Главная"), content);
    heading->setObjectName(QStringLiteral("homeTitle"));
    heading->setFont(ui_font(22, true));
    heading->setStyleSheet(text_colour("TEXT_PRIMARY"));
    _shelves_layout->addWidget(heading);
    _shelves_layout->addStretch(1);
    _shelves_scroll->setWidget(content);
    _shelves_scroll->viewport()->setAutoFillBackground(false);
    _stack->addWidget(_shelves_scroll);

    _whole = new QWidget(_stack);
    auto* whole_layout = new QVBoxLayout(_whole);
    whole_layout->setContentsMargins(20, 16, 20, 0);
    whole_layout->setSpacing(12);
    auto* whole_header = new QHBoxLayout;
    _back = make_link(QStringLiteral("← Главная"), _whole);
    connect(_back, &QPushButton::clicked, this, [this] { _stack->setCurrentWidget(_shelves_scroll); });
    whole_header->addWidget(_back);
    whole_header->addStretch(1);
    whole_layout->addLayout(whole_header);
    _whole_title = new QLabel(_whole);
    _whole_title->setFont(ui_font(22, true));
    _whole_title->setStyleSheet(text_colour("TEXT_PRIMARY"));
    whole_layout->addWidget(_whole_title);
    _grid = new AlbumGridWidget(_context, _whole);
    _grid->set_play_buttons(true);
    connect(_grid, &AlbumGridWidget::album_clicked, this, [this](const AlbumPtr& album) {
        if (const ShelfAlbum* entry = _whole_album(album)) emit album_clicked(entry->album, entry->artist);
    });
    connect(_grid, &AlbumGridWidget::album_play_clicked, this, [this](const AlbumPtr& album) {
        if (const ShelfAlbum* entry = _whole_album(album))
            emit album_play_requested(entry->album, entry->artist, entry->track);
    });
    whole_layout->addWidget(_grid, 1);
    _stack->addWidget(_whole);

    _stack->setCurrentWidget(_welcome);
}

// The cover provider cancels the requests of a requester that is destroyed.
HomePage::~HomePage() = default;

bool HomePage::showing_welcome() const {
    return _stack->currentWidget() == _welcome;
}

bool HomePage::showing_whole() const {
    return _stack->currentWidget() == _whole;
}

void HomePage::show_shelves(const std::vector<HomeShelf>& shelves, bool keep_place) {
    const int scrolled = keep_place ? _shelves_scroll->verticalScrollBar()->value() : 0;
    _context.covers->cancel(this);
    for (ShelfRow* row : _rows)
        delete row;
    _rows.clear();
    if (shelves.empty()) {
        _stack->setCurrentWidget(_welcome);
        return;
    }
    QWidget* content = _shelves_scroll->widget();
    for (const HomeShelf& shelf : shelves) {
        auto* row = new ShelfRow(shelf, _context, content);
        connect(row, &ShelfRow::album_clicked, this,
                [this](const ShelfAlbum& entry) { emit album_clicked(entry.album, entry.artist); });
        connect(row, &ShelfRow::album_play_requested, this, [this](const ShelfAlbum& entry) {
            emit album_play_requested(entry.album, entry.artist, entry.track);
        });
        connect(row, &ShelfRow::show_all_clicked, this, &HomePage::show_all_requested);
        // Before the trailing stretch.
        _shelves_layout->insertWidget(_shelves_layout->count() - 1, row);
        _rows.push_back(row);
    }
    _stack->setCurrentWidget(_shelves_scroll);
    _shelves_scroll->verticalScrollBar()->setValue(0);
    if (scrolled > 0)
        // The new rows are laid out on the next turn of the event loop; the place is taken then.
        QTimer::singleShot(0, this,
                           [this, scrolled] { _shelves_scroll->verticalScrollBar()->setValue(scrolled); });
    _load_covers();
}

void HomePage::show_whole(const HomeShelf& shelf) {
    _whole_albums = shelf.albums;
    _whole_title->setText(shelf_title(shelf.kind));
    std::vector<AlbumPtr> albums;
    albums.reserve(shelf.albums.size());
    for (const ShelfAlbum& entry : shelf.albums)
        albums.push_back(entry.album);
    _grid->load_albums(albums);
    _stack->setCurrentWidget(_whole);
}

const ShelfAlbum* HomePage::_whole_album(const AlbumPtr& album) const {
    for (const ShelfAlbum& entry : _whole_albums)
        if (entry.album == album) return &entry;
    return nullptr;
}

void HomePage::_load_covers() {
    QStringList pending;
    std::vector<QPointer<AlbumWidget>> waiting;
    for (ShelfRow* row : _rows)
        for (AlbumWidget* card : row->cards()) {
            const QString& url = card->cover_url();
            if (url.isEmpty()) continue;
            if (auto cached = _context.covers->peek(url, CARD_COVER, CARD_RADIUS))
                card->set_cover(*cached);
            else {
                if (!pending.contains(url)) pending << url;
                waiting.emplace_back(card);
            }
        }
    if (pending.isEmpty()) return;
    // One request for the whole page: the provider's bounded pool fetches them in turn.
    _context.covers->request(this, pending, CARD_COVER, CARD_RADIUS,
                             [waiting](const QString& url, const QPixmap& picture) {
                                 for (const auto& card : waiting)
                                     if (card && card->cover_url() == url) card->set_cover(picture);
                             });
}

} // namespace tavrin::ui
