/*
 * Builds the album cards of the artist page and lays them out in a wrapping grid inside a scroll
 * area. load_albums deletes the previous cards and builds one AlbumWidget per record, carrying the
 * cover URL the cover provider gives for its path. It then places the cards by column count and
 * fills covers from the provider's cache, asking for the rest in one request whose callback
 * matches each picture to cards by URL. Resizes are merged into one deferred re-placement of the
 * existing cards. _clip_to_lines breaks each card title into lines ahead of time, so the label
 * never has to cut a line.
 */
#include "ui/pages/album_grid.h"

#include "core/text/display_text.h"
#include "core/text/json_text.h"
#include "core/text/unicode_text.h"
#include "ui/images/image_utils.h"
#include "ui/pages/page_text.h"
#include "ui/styles/styles.h"
#include "ui/widgets/circle_button.h"
#include "ui/widgets/library_text.h"
#include "ui/widgets/shimmer_placeholder.h"
#include "workers/cover_provider.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOption>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrin::ui {

// Newlines become spaces first, so only the layout decides where lines break; clipped starts false
// and stays false on every early return.
QStringList _clip_to_lines(const QString& text, const QFont& font, int width, int max_lines, bool* clipped) {
    if (clipped) *clipped = false;
    QString flat = text;
    flat.replace(u'\n', u' ');
    // With empty text, a width of 0 or less, or no lines allowed, the flattened text comes back as
    // one entry: empty text gives {""}, not an empty list.
    if (flat.isEmpty() || width <= 0 || max_lines <= 0) return {flat};
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // On the last allowed line the layout is abandoned; for max_lines 2, the first line comes
        // from the layout and the second takes everything after it, which elidedText cuts to the
        // width, so clipped is true only when that cut changed the text.
        if (lines.size() == max_lines - 1) {
            // The last line shown takes the rest, cut to the width with "…" when it is longer.
            const QString rest = flat.mid(line.textStart()).trimmed();
            const QString last = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            if (clipped) *clipped = last != rest;
            lines << last;
            break;
        }
        // Trimmed so the space at a break does not shift a centred line.
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// A null album is replaced by an empty record, so _album, and what clicked and play_clicked carry,
// is never null.
AlbumWidget::AlbumWidget(AlbumPtr album, QString url, int widget_size, int cover_size, int cover_radius,
                         QWidget* parent)
    : QWidget(parent), _album(album ? std::move(album) : std::make_shared<AlbumRecord>()),
      _cover_url(std::move(url)), _cover_size(cover_size), _cover_radius(cover_radius) {
    setObjectName(QStringLiteral("albumCard"));
    setFixedWidth(widget_size);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setStyleSheet(get_album_widget_style());

    auto* layout = new QVBoxLayout(this);
    // The side margin centres the cover in the card: 170 wide with a 150 cover gives 10; a cover
    // nearly as wide as the card still gets 6.
    const int side = std::max(6, (widget_size - cover_size) / 2);
    layout->setContentsMargins(side, 10, side, 10);
    layout->setSpacing(8);

    ShimmerStyle style;
    style.radius = cover_radius;
    style.base = QColor(color(QStringLiteral("SURFACE_LIGHT")));
    style.highlight = QColor(color(QStringLiteral("SURFACE_HOVER")));
    cover = new ShimmerLabel(this, style);
    cover->setObjectName(QStringLiteral("cover"));
    cover->setFixedSize(cover_size, cover_size);
    cover->setAlignment(Qt::AlignCenter);
    cover->setStyleSheet(QStringLiteral("background: transparent; border-radius: %1px;").arg(cover_radius));
    layout->addWidget(cover, 0, Qt::AlignHCenter);

    title = new QLabel(this);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont f = ui_font(9);
    f.setWeight(QFont::Medium);
    title->setFont(f);
    // Broken into lines here, at the card's width, rather than by the label: a label of fixed
    // height cuts a third line through its middle.
    const QString full_title = clean_title(_album->title);
    bool clipped = false;
    // Lines are measured at the card's width less both margins, e.g. 170 - 2 * 10 = 150 px; the
    // tooltip holds the whole title only when the second line was cut.
    set_library_text(
        title, _clip_to_lines(full_title, f, widget_size - 2 * side, TITLE_LINES, &clipped).join(u'\n'));
    if (clipped) title->setToolTip(tooltip_text(full_title));
    title->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color(QStringLiteral("TEXT_PRIMARY"))));
    // Room for two lines plus 4 px; the label's height is fixed by this and its Fixed vertical
    // policy.
    title->setMaximumHeight(QFontMetrics(f).lineSpacing() * 2 + 4);
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(title);
}

// A null pixmap clears the label; any other is rounded to the cover size and radius given at
// construction.
void AlbumWidget::set_cover(const QPixmap& pixmap) {
    if (pixmap.isNull())
        cover->clear();
    else
        cover->setPixmap(make_rounded_pixmap(pixmap, _cover_size, _cover_radius));
}

// A second call does nothing. The button starts hidden, enterEvent shows it, and its click carries
// the card's record.
void AlbumWidget::add_play_button() {
    if (_play) return;
    auto* button = new CircleButton(this);
    button->setObjectName(QStringLiteral("cardPlay"));
    button->setFixedSize(PLAY_BUTTON, PLAY_BUTTON);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(QStringLiteral("Слушать"));
    button->hide();
    connect(button, &QPushButton::clicked, this, [this] { emit play_clicked(_album); });
    _play = button;
    _place_play_button();
}

// Puts the button 8 px inside the cover's bottom-right corner, in card coordinates; QRect::right()
// is inclusive, so a cover at x 10 of width 150 gives 159 - 40 - 8 = 111. raise keeps it above the
// cover label.
void AlbumWidget::_place_play_button() {
    if (!_play) return;
    const QRect area = cover->geometry();
    _play->move(area.right() - PLAY_BUTTON - 8, area.bottom() - PLAY_BUTTON - 8);
    _play->raise();
}

// Placed again on every entry, since the layout may have moved the cover after add_play_button
// ran.
void AlbumWidget::enterEvent(QEnterEvent* event) {
    if (_play) {
        _place_play_button();
        _play->show();
    }
    QWidget::enterEvent(event);
}

void AlbumWidget::leaveEvent(QEvent* event) {
    if (_play) _play->hide();
    QWidget::leaveEvent(event);
}

void AlbumWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place_play_button();
}

// A left press anywhere on the card emits clicked and is still passed on; presses on the play
// button are taken by the button itself.
void AlbumWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked(_album);
    QWidget::mousePressEvent(event);
}

// Draws the style's widget primitive, which is what lets the card's style sheet background and
// border appear on a plain QWidget subclass.
void AlbumWidget::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// The grid lives in a transparent content widget inside the page scroll area and is aligned
// top-left, so a few cards stay packed in the corner instead of spreading.
AlbumGridWidget::AlbumGridWidget(PageContext context, QWidget* parent)
    : QWidget(parent), _context(std::move(context)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll = make_page_scroll_area(this);
    auto* content = new QWidget(scroll);
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    _grid = new QGridLayout(content);
    _grid->setSpacing(SPACING);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll);
}

// The provider cancels the requests of a widget that is destroyed.
AlbumGridWidget::~AlbumGridWidget() = default;

// For 800 px: (800 - 16) / (170 + 16) = 4 columns; anything narrower than one card and its spacing
// still gives 1.
int AlbumGridWidget::columns_for_width(int width) {
    return std::max(1, (width - SPACING) / (CARD_SIZE + SPACING));
}

// Before the grid is shown the scroll area can be 0 wide; then the grid's own width is used, and
// 800 after that.
int AlbumGridWidget::column_count() const {
    int width = scroll->width();
    if (width == 0) width = this->width();
    if (width == 0) width = 800;
    return columns_for_width(width);
}

// Pending cover requests of this grid are cancelled first. Then every widget in the grid, old
// cards and any empty label alike, is deleted, and the view scrolls back to the top.
void AlbumGridWidget::load_albums(const std::vector<AlbumPtr>& albums, const ArtistPtr&) {
    _context.covers->cancel(this);
    while (QLayoutItem* item = _grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _cards.clear();
    _empty = nullptr;
    scroll->verticalScrollBar()->setValue(0);

    // With no albums the grid holds only the empty label; _cards stays empty, so a later resize
    // places nothing.
    if (albums.empty()) {
        _empty = new QLabel(QStringLiteral("Нет альбомов"), scroll->widget());
        _empty->setAlignment(Qt::AlignCenter);
        _empty->setStyleSheet(
            QStringLiteral("color: %1; font-size: 14px;").arg(color(QStringLiteral("TEXT_SECONDARY"))));
        _grid->addWidget(_empty, 0, 0);
        return;
    }
    _cards.reserve(albums.size());
    for (const AlbumPtr& album : albums) {
        // A null record or one without a cover path gets an empty URL, and _load_covers skips that
        // card.
        const QString path = album ? album->cover : QString();
        auto* card = new AlbumWidget(album, path.isEmpty() ? QString() : _context.covers->cover_url(path),
                                     CARD_SIZE, CARD_COVER, CARD_RADIUS, scroll->widget());
        connect(card, &AlbumWidget::clicked, this, &AlbumGridWidget::album_clicked);
        // _play_buttons is read here, so set_play_buttons only changes cards built by later loads.
        if (_play_buttons) {
            card->add_play_button();
            connect(card, &AlbumWidget::play_clicked, this, &AlbumGridWidget::album_play_clicked);
        }
        _cards.push_back(card);
    }
    _place_cards();
    _load_covers();
}

// Each card is taken out and put back at row i / columns and column i % columns; with 4 columns
// the sixth card (i 5) goes to row 1, column 1.
void AlbumGridWidget::_place_cards() {
    const int columns = column_count();
    for (size_t i = 0; i < _cards.size(); ++i) {
        _grid->removeWidget(_cards[i]);
        _grid->addWidget(_cards[i], int(i) / columns, int(i) % columns, Qt::AlignTop);
    }
}

// Cached covers are set at once; misses are collected without duplicates, so a URL shared by
// several albums is fetched once and the callback gives it to every card that has it.
void AlbumGridWidget::_load_covers() {
    QStringList pending;
    for (AlbumWidget* card : _cards) {
        const QString& url = card->cover_url();
        if (url.isEmpty()) continue;
        if (auto cached = _context.covers->peek(url, CARD_COVER, CARD_RADIUS))
            card->set_cover(*cached);
        else if (!pending.contains(url))
            pending << url;
    }
    if (pending.isEmpty()) return;
    // One loader fetches every missing cover of the artist, one after another.
    std::vector<QPointer<AlbumWidget>> waiting(_cards.begin(), _cards.end());
    _context.covers->request(this, pending, CARD_COVER, CARD_RADIUS,
                             [waiting](const QString& url, const QPixmap& picture) {
                                 for (const auto& card : waiting)
                                     if (card && card->cover_url() == url) card->set_cover(picture);
                             });
}

// Several resizes in one pass of the event loop lead to a single re-placement; the timer is tied
// to this widget, so it does not fire after the grid is gone.
void AlbumGridWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_reflow_pending) return;
    _reflow_pending = true;
    QTimer::singleShot(0, this, [this] {
        _reflow_pending = false;
        if (!_cards.empty()) _place_cards();
    });
}

} // namespace tavrin::ui
