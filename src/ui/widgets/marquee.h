#pragma once

// Texts that do not fit their space slide slowly to the left until their end shows, pause,
// slide back, pause, and repeat; texts that fit (or overflow by a few pixels) stand still.
// MarqueeLabel does it for one clickable line, MarqueeContainer for any prebuilt child widget.

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QSequentialAnimationGroup;

namespace tavrin::ui {

class ClickableLabel;

class MarqueeBase : public QWidget {
    Q_OBJECT
public:
    static constexpr double SPEED_PX_PER_S = 50.0;
    static constexpr int START_PAUSE_MS = 600;
    static constexpr int EDGE_PAUSE_MS = 700;
    static constexpr int THRESHOLD_PX = 6;
    static constexpr int MIN_SLIDE_MS = 900;

    // Slide time for an overflow of `overflow` pixels: 20 ms a pixel, at least 900 ms.
    static int slide_duration(int overflow);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Re-decides between standing still and scrolling after a size or content change.
    void refresh();

    bool scrolling() const { return _group != nullptr; }
    // The running cycle (absent while still): pause, slide left, pause, slide back, pause.
    QSequentialAnimationGroup* cycle() const { return _group; }
    QWidget* content() const { return _content; }

protected:
    explicit MarqueeBase(QWidget* parent);
    void set_content(QWidget* content);
    // Content size limits lifted, content at its natural size, layout told.
    void content_changed();
    void resizeEvent(QResizeEvent* event) override;

private:
    void _stop_scrolling();

    QWidget* _content = nullptr;
    QSequentialAnimationGroup* _group = nullptr;
    QTimer _retry;
    bool _refreshing = false;
};

class MarqueeLabel : public MarqueeBase {
    Q_OBJECT
public:
    explicit MarqueeLabel(const QString& text = {}, bool primary = false, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // Font and style sheet go to the inner label.
    void setFont(const QFont& font);
    void setStyleSheet(const QString& style);
    ClickableLabel* label() const { return _label; }

signals:
    void clicked();

private:
    ClickableLabel* _label;
};

class MarqueeContainer : public MarqueeBase {
    Q_OBJECT
public:
    explicit MarqueeContainer(QWidget* child, QWidget* parent = nullptr);
};

} // namespace tavrin::ui
