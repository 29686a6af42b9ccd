/*
 * Builds one track-list row as a horizontal strip of labels and a like button, and turns clicks
 * and context-menu choices into signals that carry the row's index. State set from outside (liked,
 * playing, missing, in-playlist) lives in fields, and the two private style methods copy it onto
 * the widgets; apply_accent reruns both so the colours follow a new accent. The constructor must
 * create every label before its closing apply_accent call, because those methods write to
 * number_label, title_label and like_btn without checking them. paintEvent routes drawing through
 * the style so the sheet's hover background appears.
 */
#include "ui/pages/track_row.h"

#include "core/library/library_manager.h"
#include "core/text/display_text.h"
#include "core/text/json_text.h"
#include "core/text/unicode_text.h"
#include "ui/images/image_utils.h"
#include "ui/styles/styles.h"
#include "ui/widgets/library_text.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

#include <memory>

namespace tavrin::ui {

namespace {

// Each text label of the row is made here, so every title and name goes through set_library_text;
// only the point size differs per call.
QLabel* text_label(const QString& text, double pt, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(ui_font(pt));
    set_library_text(label, text); // titles and names show as written
    return label;
}

// The transparent background lets the row's own hover colour show through its labels.
QString label_colour(const QString& key) {
    return QStringLiteral("color: %1; background: transparent;").arg(color(key));
}

} // namespace

// A null track is replaced by an empty record so the later _track-> reads hold. The shown number
// defaults to index + 1 (index 0 shows "1"), and empty keys are computed from the track itself.
TrackRow::TrackRow(int index, TrackPtr track, QWidget* parent, std::optional<int> display_number,
                   QSet<QString> keys)
    : QWidget(parent), _index(index), _track(track ? std::move(track) : std::make_shared<TrackRecord>()),
      _display_number(display_number.value_or(index + 1)),
      _keys(keys.isEmpty() ? _track_like_keys(*_track) : std::move(keys)) {
    setObjectName(QStringLiteral("trackRow"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // This hover rule only takes effect because paintEvent asks the style to draw the widget
    // primitive.
    setStyleSheet(QStringLiteral("QWidget#trackRow { background: transparent; border-radius: 6px; }"
                                 "QWidget#trackRow:hover { background: %1; }")
                      .arg(color(QStringLiteral("SURFACE_LIGHT"))));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);

    number_label = text_label(QString::number(_display_number), 10, this);
    number_label->setFixedWidth(24);
    number_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(number_label);

    cover_label = new QLabel(this);
    cover_label->setFixedSize(36, 36);
    cover_label->setAlignment(Qt::AlignCenter);
    cover_label->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 4px;").arg(color(QStringLiteral("COVER_BG"))));
    // Hidden until the page calls show_cover(true); while hidden, the layout gives it no room.
    cover_label->hide();
    layout->addWidget(cover_label);

    title_label = text_label(clean_title(_track->title), 10, this);
    title_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(title_label, 1);

    // The label is created only for a named artist, so artist_label stays null otherwise and
    // callers must check it.
    if (!_track->artist_name.isEmpty()) {
        artist_label = text_label(clean_artist_name(_track->artist_name), 9, this);
        artist_label->setStyleSheet(label_colour(QStringLiteral("TEXT_SECONDARY")));
        layout->addWidget(artist_label);
    }

    like_btn = new QPushButton(this);
    like_btn->setFixedSize(28, 28);
    like_btn->setFlat(true);
    like_btn->setFocusPolicy(Qt::NoFocus);
    like_btn->setCursor(Qt::PointingHandCursor);
    like_btn->setToolTip(QStringLiteral("Нравится"));
    layout->addWidget(like_btn);
    // The lambda reads _index when the click happens, so the signal always carries the row's
    // stored index.
    connect(like_btn, &QPushButton::clicked, this, [this] { emit like_clicked(_index); });

    duration_label = text_label({}, 9, this);
    duration_label->setFixedWidth(40);
    duration_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    duration_label->setStyleSheet(label_colour(QStringLiteral("TEXT_SECONDARY")));
    layout->addWidget(duration_label);
    // Must run after duration_label exists, since it writes that label's text.
    update_duration(_track->duration);

    // This call also sets the number label's first text and the title colour, which the
    // constructor leaves unstyled.
    apply_accent();
}

void TrackRow::show_cover(bool visible) {
    cover_label->setVisible(visible);
}

void TrackRow::set_cover_pixmap(const QPixmap& pixmap) {
    // A null pixmap clears any earlier cover. Other pixmaps are rounded to 36 px with 4 px
    // corners, matching the label's fixed size.
    if (pixmap.isNull())
        cover_label->clear();
    else
        cover_label->setPixmap(make_rounded_pixmap(pixmap, 36, 4));
}

void TrackRow::set_liked(bool liked) {
    _liked = liked;
    _apply_like_style();
}

void TrackRow::set_playing(bool playing) {
    _playing = playing;
    _apply_playing_style();
}

void TrackRow::apply_accent() {
    _apply_like_style();
    _apply_playing_style();
}

void TrackRow::update_duration(qint64 ms) {
    // A length of 0 leaves the label empty instead of formatting a zero.
    duration_label->setText(ms != 0 ? format_duration(ms) : QString());
}

void TrackRow::_apply_like_style() {
    like_btn->setText(_liked ? QStringLiteral("♥") : QStringLiteral("♡"));
    const QString normal = color(_liked ? QStringLiteral("PRIMARY") : QStringLiteral("TEXT_SECONDARY"));
    const QString hover = color(_liked ? QStringLiteral("PRIMARY_HOVER") : QStringLiteral("TEXT_PRIMARY"));
    like_btn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                           " font-size: 14px; }"
                                           "QPushButton:hover { color: %2; }")
                                .arg(normal, hover));
}

void TrackRow::_apply_playing_style() {
    // While playing, the number gives way to the mark; setting playing back to false restores
    // _display_number.
    number_label->setText(_playing ? QStringLiteral("▶") : QString::number(_display_number));
    number_label->setStyleSheet(
        label_colour(_playing ? QStringLiteral("PRIMARY") : QStringLiteral("TEXT_SECONDARY")));
    title_label->setStyleSheet(
        label_colour(_playing ? QStringLiteral("PRIMARY") : QStringLiteral("TEXT_PRIMARY")));
}

void TrackRow::mousePressEvent(QMouseEvent* event) {
    // A missing row ignores left presses, but the event still reaches the base class.
    if (event->button() == Qt::LeftButton && !_missing) emit play_requested(_index);
    QWidget::mousePressEvent(event);
}

void TrackRow::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click asks for the same track again; the receiver starts it anew.
    if (event->button() == Qt::LeftButton && !_missing) emit play_requested(_index);
    QWidget::mouseDoubleClickEvent(event);
}

QMenu* TrackRow::make_menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Album rows get both download entries and the whole-album playlist entry; playlist rows get a
    // remove entry instead. -1 stands for the whole album.
    if (!_in_playlist) {
        connect(menu->addAction(QStringLiteral("↓  Скачать трек")), &QAction::triggered, this,
                [this] { emit download_requested(_index); });
        connect(menu->addAction(QStringLiteral("↓  Скачать альбом")), &QAction::triggered, this,
                [this] { emit download_requested(-1); });
        menu->addSeparator();
    }
    QAction* to_playlist = menu->addAction(QStringLiteral("+  Добавить в плейлист"));
    // The entry stays visible for a missing track but is disabled.
    to_playlist->setEnabled(!_missing);
    connect(to_playlist, &QAction::triggered, this, [this] { emit add_to_playlist_requested(_index); });
    if (_in_playlist) {
        connect(menu->addAction(QStringLiteral("✕  Удалить из плейлиста")), &QAction::triggered, this,
                [this] { emit remove_from_playlist_requested(_index); });
    } else {
        connect(menu->addAction(QStringLiteral("+  Добавить альбом в плейлист")), &QAction::triggered, this,
                [this] { emit add_to_playlist_requested(-1); });
    }
    return menu;
}

void TrackRow::contextMenuEvent(QContextMenuEvent* event) {
    // make_menu leaves ownership with the caller, so the unique_ptr deletes the menu once the
    // blocking exec returns.
    const std::unique_ptr<QMenu> menu(make_menu(this));
    menu->exec(event->globalPos());
}

void TrackRow::set_missing(bool missing) {
    _missing = missing;
    // Clearing the missing flag restores the pointing cursor and empties the tooltip.
    setCursor(missing ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setToolTip(missing ? QStringLiteral("Этого трека больше нет в библиотеке") : QString());
    if (missing) {
        // Installing a new effect makes Qt delete any effect already installed, so repeated calls
        // do not stack fading.
        auto* faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(0.45);
        setGraphicsEffect(faded);
    } else {
        setGraphicsEffect(nullptr);
    }
}

void TrackRow::paintEvent(QPaintEvent*) {
    // A plain QWidget subclass draws its style-sheet background only when asked to.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

} // namespace tavrin::ui
