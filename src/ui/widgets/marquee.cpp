#include "ui/widgets/marquee.h"

#include "ui/widgets/clickable_label.h"

#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include <algorithm>

namespace tavrin::ui {

namespace {

void lift_limits(QWidget* w) {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    w->adjustSize();
}

} // namespace

int MarqueeBase::slide_duration(int overflow) {
    return std::max(MIN_SLIDE_MS, int(overflow / SPEED_PX_PER_S * 1000));
}

MarqueeBase::MarqueeBase(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Before the layout has given the widget a width there is nothing to decide: try again.
    _retry.setSingleShot(true);
    _retry.setInterval(60);
    connect(&_retry, &QTimer::timeout, this, &MarqueeBase::refresh);
}

void MarqueeBase::set_content(QWidget* content) {
    _content = content;
    _content->setParent(this);
    _content->move(0, 0);
    _content->show();
}

QSize MarqueeBase::sizeHint() const {
    const QSize hint = _content ? _content->sizeHint() : QSize();
    return {std::min(hint.width(), 200), hint.height()};
}

QSize MarqueeBase::minimumSizeHint() const {
    const QSize hint = _content ? _content->sizeHint() : QSize();
    return {std::min(40, hint.width()), hint.height()};
}

void MarqueeBase::content_changed() {
    lift_limits(_content);
    refresh();
    updateGeometry();
}

void MarqueeBase::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void MarqueeBase::_stop_scrolling() {
    if (_group) {
        _group->stop();
        delete _group;
        _group = nullptr;
    }
    if (_content) _content->move(0, 0);
}

void MarqueeBase::refresh() {
    if (!_content || _refreshing) return;
    _refreshing = true; // fixing our own height below may resize us and come back here
    const int w = std::max(0, width());
    if (w == 0) {
        _stop_scrolling();
        if (isVisible()) _retry.start();
        _refreshing = false;
        return;
    }
    lift_limits(_content);
    const QSize natural = _content->sizeHint();
    _content->setFixedSize(natural);
    setFixedHeight(natural.height());
    updateGeometry();

    const int overflow = natural.width() - w;
    if (overflow <= THRESHOLD_PX) {
        _stop_scrolling();
        _refreshing = false;
        return;
    }
    const int slide = slide_duration(overflow);
    if (_group) { // the content stays where it is until the new cycle moves it
        _group->stop();
        delete _group;
        _group = nullptr;
    }
    _group = new QSequentialAnimationGroup(this);
    _group->setLoopCount(-1);
    const auto move = [&](QPoint from, QPoint to) {
        auto* a = new QPropertyAnimation(_content, "pos");
        a->setStartValue(from);
        a->setEndValue(to);
        a->setDuration(slide);
        _group->addAnimation(a);
    };
    _group->addPause(START_PAUSE_MS);
    move(QPoint(0, 0), QPoint(-overflow, 0));
    _group->addPause(EDGE_PAUSE_MS);
    move(QPoint(-overflow, 0), QPoint(0, 0));
    _group->addPause(EDGE_PAUSE_MS);
    _group->start();
    _refreshing = false;
}

MarqueeLabel::MarqueeLabel(const QString& text, bool primary, QWidget* parent)
    : MarqueeBase(parent), _label(new ClickableLabel(text, primary)) {
    _label->setWordWrap(false);
    set_content(_label);
    connect(_label, &ClickableLabel::clicked, this, &MarqueeLabel::clicked);
    content_changed();
}

QString MarqueeLabel::text() const {
    return _label->text();
}

void MarqueeLabel::setText(const QString& text) {
    _label->setText(text);
    content_changed();
}

void MarqueeLabel::setFont(const QFont& font) {
    _label->setFont(font);
    content_changed();
}

void MarqueeLabel::setStyleSheet(const QString& style) {
    _label->setStyleSheet(style);
    content_changed();
}

MarqueeContainer::MarqueeContainer(QWidget* child, QWidget* parent) : MarqueeBase(parent) {
    set_content(child);
    content_changed();
}

} // namespace tavrin::ui
