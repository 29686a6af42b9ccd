#include "ui/playback_controls.h"

#include "core/text/display_text.h"
#include "ui/images/image_utils.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/circle_button.h"
#include "ui/widgets/clickable_label.h"
#include "ui/widgets/clickable_slider.h"
#include "ui/widgets/glyph_button.h"
#include "ui/widgets/marquee.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavrin::ui {

namespace {

const QString NO_TRACK = QStringLiteral("Нет трека");
const QString ZERO_TIME = QStringLiteral("0:00");
const QString REPEAT_GLYPH = QStringLiteral("↻");
const QString REPEAT_ONE_GLYPH = QStringLiteral("↺");

QString slider_style() {
    return QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                          "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                          "QSlider::add-page:horizontal { background: %1; border-radius: 2px; }"
                          "QSlider::handle:horizontal { background: %3; width: 12px; height: 12px;"
                          " margin: -4px 0px; border-radius: 6px; }")
        .arg(color("BORDER"), color("PRIMARY"), color("TEXT_PRIMARY"));
}

QString plain_label_style(const char* key) {
    return QStringLiteral(
               "QLabel { color: %1; padding: 0px; margin: 0px; border: none; background: transparent; }")
        .arg(color(key));
}

GlyphButton* glyph_button(const QString& glyph, const QString& tip, QWidget* parent) {
    auto* b = new GlyphButton(glyph, parent);
    b->setFixedSize(32, 32);
    b->setFont(ui_font(13));
    b->setToolTip(tip);
    return b;
}

ClickableSlider* slider(int maximum, int value, QWidget* parent) {
    auto* s = new ClickableSlider(Qt::Horizontal, parent);
    s->setRange(0, maximum);
    s->setValue(value);
    s->setFocusPolicy(Qt::NoFocus);
    return s;
}

QLabel* make_time_label(Qt::Alignment alignment, QWidget* parent) {
    auto* l = new QLabel(ZERO_TIME, parent);
    l->setFixedWidth(38);
    l->setAlignment(alignment | Qt::AlignVCenter);
    l->setFont(ui_font(8));
    return l;
}

// A child pane of `parent` with a layout of the given kind and no margins.
template <typename Layout> Layout* pane_layout(QWidget* parent, int spacing, Qt::Alignment alignment) {
    auto* pane = new QWidget(parent);
    auto* layout = new Layout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(alignment);
    return layout;
}

} // namespace

PlaybackControls::PlaybackControls(QWidget* parent) : QWidget(parent) {
    follow_accent(this);
    setAttribute(Qt::WA_StyledBackground); // lets the class-selected background paint
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* root = new QVBoxLayout(this);
    root->setSpacing(6);
    root->setContentsMargins(8, 6, 8, 6);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->setContentsMargins(0, 4, 0, 0);
    row->setAlignment(Qt::AlignVCenter);
    QWidget* track_pane = _build_track_pane();
    QWidget* controls_pane = _build_controls_pane();
    QWidget* volume_pane = _build_volume_pane();
    row->addWidget(track_pane);
    row->addStretch(1);
    row->addWidget(controls_pane);
    row->addStretch(1);
    row->addWidget(volume_pane);
    root->addLayout(row);

    // Both side panes equally wide keep the controls centred in the bar.
    const int side =
        std::max({track_pane->sizeHint().width(), volume_pane->sizeHint().width(), SIDE_PANE_MIN_WIDTH});
    track_pane->setFixedWidth(side);
    volume_pane->setFixedWidth(side);

    connect(progress_slider, &QSlider::sliderPressed, this, [this] { _slider_down = true; });
    connect(progress_slider, &QSlider::sliderReleased, this, [this] {
        _slider_down = false;
        emit seek_requested(progress_slider->value() / 10.0);
    });
    // What the user did, as signals: the owner never needs to reach the bar's children.
    connect(play_btn, &QPushButton::clicked, this, &PlaybackControls::play_clicked);
    connect(prev_btn, &QPushButton::clicked, this, &PlaybackControls::previous_clicked);
    connect(next_btn, &QPushButton::clicked, this, &PlaybackControls::next_clicked);
    connect(shuffle_btn, &QPushButton::clicked, this, &PlaybackControls::shuffle_clicked);
    connect(repeat_btn, &QPushButton::clicked, this, &PlaybackControls::repeat_clicked);
    connect(volume_slider, &QSlider::valueChanged, this, &PlaybackControls::volume_changed);
    connect(lyrics_btn, &QPushButton::clicked, this, &PlaybackControls::lyrics_clicked);

    _apply_styles();
    clear_info();
}

QWidget* PlaybackControls::_build_track_pane() {
    auto* layout = pane_layout<QHBoxLayout>(this, 10, Qt::AlignVCenter);
    QWidget* pane = layout->parentWidget();

    cover_label = new QLabel(pane);
    cover_label->setFixedSize(COVER_SIZE, COVER_SIZE);
    cover_label->setAlignment(Qt::AlignCenter);
    cover_label->setCursor(Qt::PointingHandCursor);
    cover_label->installEventFilter(this);

    auto* column = pane_layout<QVBoxLayout>(pane, 4, {});
    QWidget* text = column->parentWidget();
    track_title = new MarqueeLabel(NO_TRACK, true, text);
    track_title->setFont(ui_font(10, true));
    artist_row = pane_layout<QHBoxLayout>(nullptr, 0, Qt::AlignLeft)->parentWidget();
    artist_marquee = new MarqueeContainer(artist_row, text);
    album_label = new MarqueeLabel(QString(), false, text);
    album_label->setFont(ui_font(9));
    column->addWidget(track_title);
    column->addWidget(artist_marquee);
    column->addWidget(album_label);
    connect(track_title, &MarqueeLabel::clicked, this, &PlaybackControls::_emit_album_clicked);
    connect(album_label, &MarqueeLabel::clicked, this, &PlaybackControls::_emit_album_clicked);

    like_btn = new QPushButton(QStringLiteral("♡"), pane);
    like_btn->setFixedSize(28, 28);
    like_btn->setToolTip(QStringLiteral("Нравится"));
    like_btn->setFocusPolicy(Qt::NoFocus);
    like_btn->setCursor(Qt::PointingHandCursor);
    like_btn->setFont(ui_font(12));
    like_btn->setEnabled(false);
    connect(like_btn, &QPushButton::clicked, this, &PlaybackControls::like_clicked);
    add_to_playlist_btn = new QPushButton(QStringLiteral("+"), pane);
    add_to_playlist_btn->setFixedSize(28, 28);
    add_to_playlist_btn->setToolTip(QStringLiteral("Добавить в плейлист"));
    add_to_playlist_btn->setFocusPolicy(Qt::NoFocus);
    add_to_playlist_btn->setCursor(Qt::PointingHandCursor);
    add_to_playlist_btn->setEnabled(false);
    connect(add_to_playlist_btn, &QPushButton::clicked, this, &PlaybackControls::add_to_playlist_clicked);

    layout->addWidget(cover_label);
    layout->addWidget(text, 1);
    layout->addWidget(like_btn);
    layout->addWidget(add_to_playlist_btn);
    return pane;
}

QWidget* PlaybackControls::_build_controls_pane() {
    auto* layout = pane_layout<QVBoxLayout>(this, 4, Qt::AlignCenter);
    QWidget* pane = layout->parentWidget();

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(14);
    buttons->setAlignment(Qt::AlignCenter);
    shuffle_btn = glyph_button(QStringLiteral("⇄"), QStringLiteral("Перемешать"), pane);
    shuffle_btn->setCheckable(true);
    prev_btn = glyph_button(QStringLiteral("◀◀"), QStringLiteral("Назад"), pane);
    play_btn = new CircleButton(pane);
    play_btn->setFixedSize(40, 40);
    play_btn->setToolTip(QStringLiteral("Пауза / Воспроизведение"));
    next_btn = glyph_button(QStringLiteral("▶▶"), QStringLiteral("Далее"), pane);
    repeat_btn = glyph_button(REPEAT_GLYPH, QStringLiteral("Повтор"), pane);
    for (QWidget* b : std::initializer_list<QWidget*>{shuffle_btn, prev_btn, play_btn, next_btn, repeat_btn})
        buttons->addWidget(b);

    auto* progress = new QHBoxLayout;
    progress->setSpacing(8);
    time_label = make_time_label(Qt::AlignRight, pane);
    progress_slider = slider(1000, 0, pane);
    progress_slider->setMinimumWidth(340);
    duration_label = make_time_label(Qt::AlignLeft, pane);
    progress->addWidget(time_label);
    progress->addWidget(progress_slider, 1);
    progress->addWidget(duration_label);

    problem_label = new QLabel(pane);
    problem_label->setAlignment(Qt::AlignCenter);
    problem_label->setFont(ui_font(8));
    problem_label->hide();

    layout->addLayout(buttons);
    layout->addLayout(progress);
    layout->addWidget(problem_label);
    return pane;
}

QWidget* PlaybackControls::_build_volume_pane() {
    auto* layout = pane_layout<QHBoxLayout>(this, -1, Qt::AlignRight | Qt::AlignVCenter);
    QWidget* pane = layout->parentWidget();
    lyrics_btn = glyph_button(QStringLiteral("❞"), QStringLiteral("Текст песни"), pane);
    lyrics_btn->setFont(ui_font(20)); // the quotation mark's ink is small beside the other glyphs
    layout->addWidget(lyrics_btn);
    layout->addSpacing(8);
    volume_slider = slider(100, 80, pane);
    volume_slider->setFixedWidth(100);
    layout->addWidget(volume_slider);
    return pane;
}

void PlaybackControls::_apply_styles() {
    setStyleSheet(
        QStringLiteral("tavrin--ui--PlaybackControls { background-color: %1; border-top: 1px solid %2; }")
            .arg(color("SURFACE"), color("BORDER")));
    cover_label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border-radius: %2px; }")
                                   .arg(color("COVER_BG"))
                                   .arg(COVER_RADIUS));
    progress_slider->setStyleSheet(slider_style());
    volume_slider->setStyleSheet(slider_style());
    time_label->setStyleSheet(plain_label_style("TEXT_SECONDARY"));
    duration_label->setStyleSheet(plain_label_style("TEXT_SECONDARY"));
    problem_label->setStyleSheet(plain_label_style("TEXT_SECONDARY"));
    track_title->label()->_update_style();
    album_label->label()->_update_style();
    for (QLabel* label : artist_row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (auto* link = qobject_cast<ClickableLabel*>(label))
            link->_update_style();
        else
            label->setStyleSheet(plain_label_style("TEXT_SECONDARY"));
    }
}

void PlaybackControls::_apply_like_style() {
    const char* normal = _liked ? "PRIMARY" : "TEXT_SECONDARY";
    const char* hover = _liked ? "PRIMARY_HOVER" : "TEXT_PRIMARY";
    like_btn->setText(_liked ? QStringLiteral("♥") : QStringLiteral("♡"));
    like_btn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                           " font-size: 16px; padding: 0px; }"
                                           "QPushButton:hover { color: %2; }")
                                .arg(color(normal), color(hover)));
    add_to_playlist_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                       " font-size: 18px; padding: 0px; }"
                       "QPushButton:hover { color: %2; }"
                       "QPushButton:disabled { color: transparent; }")
            .arg(color("TEXT_SECONDARY"), color("TEXT_PRIMARY")));
}

void PlaybackControls::_set_artist_names(const QStringList& names) {
    auto* layout = artist_row->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later, not now: the click that led here may still be on its way through this label.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0) {
            auto* comma = new QLabel(QStringLiteral(", "), artist_row);
            comma->setFont(ui_font(9));
            comma->setStyleSheet(plain_label_style("TEXT_SECONDARY"));
            layout->addWidget(comma);
            comma->show(); // now, not on the layout's queued show: the row's size is read below
        }
        const QString name = names[i];
        auto* link = new ClickableLabel(name, false, artist_row);
        link->setFont(ui_font(9));
        connect(link, &ClickableLabel::clicked, this, [this, name] { emit artist_clicked(name); });
        layout->addWidget(link);
        link->show();
    }
    artist_row->adjustSize();
    artist_marquee->refresh();
}

void PlaybackControls::update_track_info(const TrackPtr& track, const ArtistPtr& artist,
                                         const AlbumPtr& album, const QStringList& display_artist_names) {
    PlayingTrack now = describe_playing_track(nullptr, track, artist, album);
    if (!track) {
        now.artist_name = artist ? artist->artist : QString();
        now.album_title = album ? album->title : QString();
        now.display_artists = tavrin::display_artist_names(nullptr, {}, now.artist_name);
    }
    if (!display_artist_names.isEmpty()) now.display_artists = display_artist_names;
    update_track_info(now);
}

void PlaybackControls::update_track_info(const PlayingTrack& now) {
    QString title = now.track ? clean_title(now.track->title) : QString();
    if (title.isEmpty()) title = UNKNOWN_TEXT;
    current_artist_name = now.artist_name;
    current_album_title = now.album_title;
    track_title->setText(title);
    _set_artist_names(now.display_artists);
    album_label->setText(clean_title(now.album_title));
}

void PlaybackControls::set_cover(const std::optional<QPixmap>& picture) {
    if (picture && !picture->isNull()) {
        _cover = *picture;
        cover_label->setPixmap(make_rounded_pixmap(*picture, COVER_SIZE, COVER_RADIUS));
    } else {
        _cover.reset();
        cover_label->setPixmap(QPixmap());
    }
}

void PlaybackControls::set_playing(bool playing) {
    _playing = playing;
    play_btn->set_playing(playing);
}

void PlaybackControls::update_position(qint64 position_ms, qint64 duration_ms) {
    if (_slider_down) return;
    time_label->setText(format_duration(position_ms));
    if (duration_ms <= 0) return;
    duration_label->setText(format_duration(duration_ms));
    const double fraction = std::clamp(double(position_ms) / double(duration_ms) * 1000.0, -1.0, 1001.0);
    const QSignalBlocker blocker(progress_slider);
    progress_slider->setValue(int(std::trunc(fraction)));
}

void PlaybackControls::set_shuffle(bool on) {
    shuffle_btn->setChecked(on);
    shuffle_btn->update();
}

void PlaybackControls::set_repeat(const QString& mode) {
    _repeat_mode = mode;
    repeat_btn->setText(mode == QStringLiteral("track") ? REPEAT_ONE_GLYPH : REPEAT_GLYPH);
    repeat_btn->set_active(mode != QStringLiteral("off"));
    repeat_btn->update();
}

void PlaybackControls::set_like_state(bool liked, bool enabled) {
    _liked = liked;
    _like_enabled = enabled;
    like_btn->setEnabled(enabled);
    // What the heart applies to can go to a playlist as well.
    add_to_playlist_btn->setEnabled(enabled);
    _apply_like_style();
}

void PlaybackControls::set_volume(int value) {
    const QSignalBlocker blocker(volume_slider);
    volume_slider->setValue(std::clamp(value, 0, 100));
}

void PlaybackControls::set_problem(const QString& text) {
    problem_label->setText(text);
    problem_label->setVisible(!text.isEmpty());
}

void PlaybackControls::clear_info() {
    current_artist_name.clear();
    current_album_title.clear();
    track_title->setText(NO_TRACK);
    _set_artist_names({});
    album_label->setText(QString());
    set_cover(std::nullopt);
    time_label->setText(ZERO_TIME);
    duration_label->setText(ZERO_TIME);
    {
        const QSignalBlocker blocker(progress_slider);
        progress_slider->setValue(0);
    }
    set_like_state(false, false);
}

void PlaybackControls::apply_accent() {
    _apply_styles();
    set_repeat(_repeat_mode);
    set_like_state(_liked, _like_enabled);
    for (QWidget* b :
         std::initializer_list<QWidget*>{play_btn, prev_btn, next_btn, shuffle_btn, repeat_btn, lyrics_btn})
        b->update();
}

void PlaybackControls::_emit_album_clicked() {
    if (!current_album_title.isEmpty()) emit album_clicked(current_album_title, current_artist_name);
}

bool PlaybackControls::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cover_label && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && _cover) emit cover_clicked();
    }
    return QWidget::eventFilter(watched, event);
}

void PlaybackControls::set_lyrics_open(bool open) {
    lyrics_btn->set_active(open);
    lyrics_btn->update();
}

} // namespace tavrin::ui
