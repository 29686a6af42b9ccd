#pragma once

// The lines of a song's text, painted by the widget itself: laid out once per width (word
// wrapped), painted only where the screen needs it, so following playback costs the two lines
// whose look changes. Synced lyrics show the line being sung in the accent colour, the lines
// sung before it dimmed; a click on a line asks to seek there. Plain lyrics are text to read.
// Without lyrics the view shows a message instead.

#include "core/lyrics/lyrics.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace tavrin::ui {

class LyricsView : public QWidget {
    Q_OBJECT
public:
    explicit LyricsView(QWidget* parent = nullptr);

    // Null: the message is shown instead.
    void set_lyrics(std::shared_ptr<const Lyrics> lyrics);
    void set_message(const QString& text);
    const std::shared_ptr<const Lyrics>& lyrics() const { return _lyrics; }
    QString message() const { return _lyrics ? QString() : _message; }

    // The playback position; moves the highlight of synced lyrics.
    void set_position(qint64 position_ms);
    int current_line() const { return _current; }

    // Where line `index` is, in this widget's coordinates (empty when there is no such line).
    QRect line_rect(int index) const;
    int line_at(int y) const;

    void apply_accent() { update(); }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void seek_requested(qint64 position_ms);
    // The highlighted line changed (-1: none), for the scroller that keeps it in view.
    void current_line_changed(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _layout(int width) const;
    int _total_height(int width) const;

    std::shared_ptr<const Lyrics> _lyrics;
    QString _message;
    int _current = -1;
    int _hovered = -1;
    // The layout for _laid_out_width: each line's top and height.
    mutable int _laid_out_width = -1;
    mutable std::vector<int> _tops, _heights;
    mutable int _height = 0;
};

} // namespace tavrin::ui
