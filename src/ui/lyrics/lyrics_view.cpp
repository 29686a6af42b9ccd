/*
 * Paints a song's lines itself from a layout built for one width: each line's top and height are
 * kept in mutable vectors, so the const queries (sizeHint, heightForWidth, line_rect, line_at) can
 * build it lazily. Setting _laid_out_width to -1 marks that layout stale, which new lyrics, a
 * message shown without lyrics and a font change all do. set_position turns a playback time into a
 * line and repaints only the strip between the old line and the new one. Hovering and clicking map
 * a y to a line through the same tops, and painting binary-searches them to draw only the exposed
 * lines.
 */
#include "ui/lyrics/lyrics_view.h"

#include "ui/styles/styles.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace tavrin::ui {
namespace {

constexpr int MARGIN_X = 24;
constexpr int MARGIN_Y = 24;
constexpr int LINE_GAP = 10;
constexpr int STANZA_GAP = 14; // what a blank line of plain lyrics takes
constexpr double SYNCED_POINT_SIZE = 15;
constexpr double PLAIN_POINT_SIZE = 13;
// Layout and painting use the same flags, so the height measured for a wrapped line is the height
// it is drawn in.
constexpr int TEXT_FLAGS = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// Mixes two colours channel by channel: t = 0 gives a, t = 1 gives b, and t = 0.3 moves 30% of the
// way from a toward b; the result is always opaque.
QColor blend(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

} // namespace

// Mouse tracking delivers moves without a pressed button, which the hover highlight needs; the
// height-for-width policy makes layouts ask heightForWidth, because wrapping ties the height to
// the width.
LyricsView::LyricsView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LyricsView::set_lyrics(std::shared_ptr<const Lyrics> lyrics) {
    // Lyrics with nothing in them count as none, so the message is shown instead of a blank view.
    if (lyrics && lyrics->empty()) lyrics = nullptr;
    _lyrics = std::move(lyrics);
    _current = -1;
    _hovered = -1;
    _laid_out_width = -1;
    // Plain lyrics are set smaller (13 pt) than synced ones (15 pt); the font change also reaches
    // changeEvent, which marks the layout stale.
    setFont(ui_font(_lyrics && !_lyrics->synced ? PLAIN_POINT_SIZE : SYNCED_POINT_SIZE,
                    _lyrics && _lyrics->synced));
    setCursor(_lyrics && _lyrics->synced ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateGeometry();
    update();
}

// The text is kept even while lyrics are shown, for when they are cleared; only without lyrics
// does it change size or paint.
void LyricsView::set_message(const QString& text) {
    _message = text;
    if (!_lyrics) {
        _laid_out_width = -1;
        updateGeometry();
        update();
    }
}

void LyricsView::set_position(qint64 position_ms) {
    if (!_lyrics || !_lyrics->synced) return;
    const int line = current_lyrics_line(_lyrics->lines, position_ms);
    if (line == _current) return;
    const int before = std::exchange(_current, line);
    // The line left, the line reached and, on a jump, the lines between, whose shade changes.
    update(line_rect(before).united(line_rect(line)));
    emit current_line_changed(line);
}

void LyricsView::_layout(int width) const {
    if (width == _laid_out_width) return;
    _laid_out_width = width;
    _tops.clear();
    _heights.clear();
    const int text_width = std::max(40, width - 2 * MARGIN_X);
    int y = MARGIN_Y;
    if (_lyrics) {
        const QFontMetrics fm(font());
        _tops.reserve(_lyrics->lines.size());
        _heights.reserve(_lyrics->lines.size());
        const int gap = _lyrics->synced ? LINE_GAP : LINE_GAP / 2;
        for (const auto& line : _lyrics->lines) {
            const QString text = QString::fromStdString(line.text);
            int h = 0;
            // A blank synced line keeps a full text height so it can still be highlighted and
            // clicked; a blank plain line becomes a stanza break.
            if (text.trimmed().isEmpty())
                h = _lyrics->synced ? fm.height() : STANZA_GAP;
            else
                h = fm.boundingRect(QRect(0, 0, text_width, 1 << 20), TEXT_FLAGS, text).height();
            _tops.push_back(y);
            _heights.push_back(h);
            y += h + gap;
        }
    } else {
        y += 2 * QFontMetrics(font()).height();
    }
    _height = y + MARGIN_Y;
}

int LyricsView::_total_height(int width) const {
    _layout(width);
    return _height;
}

QSize LyricsView::sizeHint() const {
    return {320, _total_height(width() > 0 ? width() : 320)};
}

int LyricsView::heightForWidth(int width) const {
    return _total_height(width);
}

// The rectangle spans the full width plus half a gap above and below, so with synced lyrics' full
// gap neighbouring rectangles meet edge to edge. An index of -1 or past the end gives an empty
// rect, which update() ignores.
QRect LyricsView::line_rect(int index) const {
    _layout(width());
    if (index < 0 || index >= int(_tops.size())) return {};
    return {0, _tops[size_t(index)] - LINE_GAP / 2, width(), _heights[size_t(index)] + LINE_GAP};
}

// Takes the last line whose top is at or above y + 5. With tops 24 and 54, y = 50 picks index 1,
// whose rect starts at 49; y = 10 is above every top and gives -1, as does a y below the last
// line's rect.
int LyricsView::line_at(int y) const {
    _layout(width());
    const auto it = std::upper_bound(_tops.begin(), _tops.end(), y + LINE_GAP / 2);
    if (it == _tops.begin()) return -1;
    const int index = int(it - _tops.begin()) - 1;
    return line_rect(index).contains(QPoint(0, y)) ? index : -1;
}

void LyricsView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect area = event->rect();
    const QColor primary(color(QStringLiteral("TEXT_PRIMARY")));
    const QColor secondary(color(QStringLiteral("TEXT_SECONDARY")));
    if (!_lyrics) {
        p.setPen(secondary);
        p.setFont(ui_font(13));
        p.drawText(rect().adjusted(MARGIN_X, MARGIN_Y, -MARGIN_X, -MARGIN_Y),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, _message);
        return;
    }
    _layout(width());
    const QColor accent(get_accent());
    // Sung lines use the secondary colour moved 30% toward the surface colour, dimmer than lines
    // still to come.
    const QColor sung = blend(secondary, QColor(color(QStringLiteral("SURFACE"))), 0.3);
    const int text_width = std::max(40, width() - 2 * MARGIN_X);
    // Only the lines in the area asked for.
    auto first = std::upper_bound(_tops.begin(), _tops.end(), area.top());
    size_t i = first == _tops.begin() ? 0 : size_t(first - _tops.begin()) - 1;
    for (; i < _tops.size() && _tops[i] <= area.bottom(); ++i) {
        const auto& line = _lyrics->lines[i];
        if (line.text.empty()) continue;
        QColor pen = primary;
        // With _current at -1 every line comes after it and stays primary; hovering a sung line
        // lifts it back to primary.
        if (_lyrics->synced) {
            if (int(i) == _current)
                pen = accent;
            else if (int(i) == _hovered || int(i) > _current)
                pen = primary;
            else
                pen = sung;
        }
        p.setPen(pen);
        p.drawText(QRect(MARGIN_X, _tops[i], text_width, _heights[i]), TEXT_FLAGS,
                   QString::fromStdString(line.text));
    }
}

void LyricsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Lays out again only for a new width, and calls updateGeometry only when wrapping changed the
    // height, so the parent is not made to lay out again for nothing.
    if (_laid_out_width != width()) {
        const int before = _height;
        _layout(width());
        if (_height != before) updateGeometry();
    }
}

void LyricsView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_lyrics || !_lyrics->synced)
        return QWidget::mouseReleaseEvent(event);
    const int line = line_at(event->position().toPoint().y());
    if (line >= 0) emit seek_requested(_lyrics->lines[size_t(line)].start_ms);
}

void LyricsView::mouseMoveEvent(QMouseEvent* event) {
    if (!_lyrics || !_lyrics->synced) return;
    const int line = line_at(event->position().toPoint().y());
    if (line == _hovered) return;
    update(line_rect(_hovered));
    _hovered = line;
    update(line_rect(_hovered));
}

void LyricsView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (_hovered < 0) return;
    update(line_rect(std::exchange(_hovered, -1)));
}

void LyricsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) _laid_out_width = -1;
}

} // namespace tavrin::ui
