#include "ui/lyrics/lyrics_panel.h"

#include "ui/lyrics/lyrics_view.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/glyph_button.h"
#include "workers/lyrics_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tavrin::ui {
namespace {

const QString NOT_FOUND = QStringLiteral("Текст песни не найден");
const QString LOADING = QStringLiteral("Ищем текст песни…");
const QString NOTHING_PLAYS = QStringLiteral("Включите трек, чтобы увидеть его текст");

// Where the line being sung sits, as a share of the visible height from the top.
constexpr double FOLLOW_AT = 0.4;

} // namespace

LyricsPanel::LyricsPanel(LyricsService* service, ServerConnectionPtr server, QWidget* parent)
    : QWidget(parent), _service(service), _server(std::move(server)) {
    setObjectName(QStringLiteral("lyricsPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedWidth(PANEL_WIDTH);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 12, 12, 4);
    _title = new QLabel(QStringLiteral("Текст песни"), this);
    _title->setFont(ui_font(12, true));
    header->addWidget(_title, 1);
    _close = new GlyphButton(QStringLiteral("✕"), this);
    _close->setFixedSize(28, 28);
    _close->setFont(ui_font(11));
    _close->setToolTip(QStringLiteral("Закрыть"));
    connect(_close, &QPushButton::clicked, this, &LyricsPanel::close_requested);
    header->addWidget(_close);
    layout->addLayout(header);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view = new LyricsView(_scroll);
    _view->set_message(NOTHING_PLAYS);
    _scroll->setWidget(_view);
    layout->addWidget(_scroll, 1);

    _scroller = new QVariantAnimation(this);
    _scroller->setDuration(SCROLL_MS);
    _scroller->setEasingCurve(QEasingCurve::OutCubic);
    connect(_scroller, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _scroll->verticalScrollBar()->setValue(value.toInt()); });

    connect(_view, &LyricsView::seek_requested, this, &LyricsPanel::seek_requested);
    connect(_view, &LyricsView::current_line_changed, this, &LyricsPanel::_keep_in_view);
    if (_service) connect(_service, &LyricsService::answered, this, &LyricsPanel::show_answer);
    apply_accent();
    follow_accent(this);
}

void LyricsPanel::apply_accent() {
    setStyleSheet(QStringLiteral("#lyricsPanel { background-color: %1; border-left: 1px solid %2; }"
                                 " QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }")
                      .arg(color(QStringLiteral("SURFACE")), color(QStringLiteral("BORDER"))) +
                  get_scrollbar_style());
    _title->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                              .arg(color(QStringLiteral("TEXT_PRIMARY"))));
    _view->apply_accent();
    _close->update();
}

std::optional<LyricsQuery> LyricsPanel::query_for(const PlayingTrack& now) const {
    if (!now.track || now.track->url.isEmpty()) return std::nullopt;
    LyricsQuery q;
    q.track_url = now.track->url;
    q.key = _server ? _server->media_url(now.track->url) : now.track->url;
    q.title = now.track->title;
    q.artist = now.artist_name;
    q.album = now.album_title;
    q.duration_ms = now.track->duration;
    return q;
}

void LyricsPanel::set_track(const PlayingTrack& now) {
    auto query = query_for(now);
    if (query && _query && query->key == _query->key) return;
    _query = std::move(query);
    _position = 0;
    if (isVisible()) _ask();
}

void LyricsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _ask();
}

void LyricsPanel::_ask() {
    if (!_query) {
        _shown_key.clear();
        _view->set_lyrics(nullptr);
        _view->set_message(NOTHING_PLAYS);
        return;
    }
    if (_shown_key == _query->key) return;
    if (_service) {
        if (const auto answer = _service->at_hand(_query->key)) return show_answer(*answer);
    }
    _shown_key.clear();
    _view->set_lyrics(nullptr);
    _view->set_message(_service ? LOADING : NOT_FOUND);
    if (_service) _service->request(*_query);
}

void LyricsPanel::show_answer(const LyricsAnswer& answer) {
    if (!_query || answer.key != _query->key) return; // an answer for a track left since
    // An answer that may change (LRCLIB busy, no network) is asked for again at the next opening.
    _shown_key = answer.settled ? answer.key : QString();
    _scroller->stop();
    _view->set_lyrics(answer.lyrics);
    _view->set_message(NOT_FOUND);
    _scroll->verticalScrollBar()->setValue(0);
    _view->set_position(_position);
    // Once the new lines are laid out, the one being sung is brought into view.
    QTimer::singleShot(0, this, [this] { _keep_in_view(_view->current_line()); });
}

void LyricsPanel::set_position(qint64 position_ms) {
    _position = position_ms;
    if (isVisible()) _view->set_position(position_ms);
}

void LyricsPanel::_keep_in_view(int line) {
    const QRect r = _view->line_rect(line);
    QScrollBar* bar = _scroll->verticalScrollBar();
    const int visible = _scroll->viewport()->height();
    const int target = std::clamp(r.isEmpty() ? 0 : r.center().y() - int(visible * FOLLOW_AT), bar->minimum(),
                                  bar->maximum());
    if (target == bar->value()) return;
    _scroller->stop();
    _scroller->setStartValue(bar->value());
    _scroller->setEndValue(target);
    _scroller->start();
}

} // namespace tavrin::ui
