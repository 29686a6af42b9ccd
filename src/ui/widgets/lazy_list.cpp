#include "ui/widgets/lazy_list.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace tavrin::ui {

namespace {

// Before the list has been shown its view has no height yet: it is taken to be this tall, so
// that a page built while hidden has its first screen of rows ready.
constexpr int UNSHOWN_VIEW_HEIGHT = 1200;

} // namespace

LazyList::LazyList(QScrollArea* scroll) : QWidget(scroll), _scroll(scroll) {
    scroll->setWidget(this);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _sync(); });
    scroll->viewport()->installEventFilter(this);
}

void LazyList::set_margins(int top, int bottom) {
    _margin_top = top;
    _margin_bottom = bottom;
}

void LazyList::set_spacing(int spacing) {
    _spacing = spacing;
}

void LazyList::reset(std::vector<int> heights, Factory factory) {
    for (int i = _first_built; i < _end_built; ++i)
        _release(i);
    _first_built = _end_built = 0;
    _factory = std::move(factory);
    _heights = std::move(heights);
    _tops.resize(_heights.size());
    _widgets.assign(_heights.size(), nullptr);
    int y = _margin_top;
    for (size_t i = 0; i < _heights.size(); ++i) {
        _tops[i] = y;
        y += _heights[i] + (i + 1 < _heights.size() ? _spacing : 0);
    }
    _total = y + _margin_bottom;
    setMinimumHeight(_total);
    updateGeometry();
    _sync();
}

int LazyList::item_top(int index) const {
    return index >= 0 && index < count() ? _tops[size_t(index)] : 0;
}

QWidget* LazyList::widget(int index) const {
    return index >= 0 && index < count() ? _widgets[size_t(index)] : nullptr;
}

QSize LazyList::sizeHint() const {
    return {QWidget::sizeHint().width(), _total};
}
QSize LazyList::minimumSizeHint() const {
    return {0, _total};
}

int LazyList::_first_at(int y) const {
    // The first item whose bottom edge lies below y.
    const auto it = std::upper_bound(_tops.begin(), _tops.end(), y);
    const int after = int(it - _tops.begin());
    return std::max(0, after - 1);
}

void LazyList::build(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, count() - 1);
    if (first > last || !_factory) return;
    // The built items stay one run: a run that would not touch the new one is let go first.
    if (_end_built > _first_built && (last + 1 < _first_built || first > _end_built)) {
        for (int i = _first_built; i < _end_built; ++i)
            _release(i);
        _first_built = _end_built = 0;
    }
    const int w = width();
    for (int i = first; i <= last; ++i) {
        if (_widgets[size_t(i)]) continue;
        QWidget* item = _factory(i, this);
        if (!item) continue;
        item->setGeometry(0, _tops[size_t(i)], w, _heights[size_t(i)]);
        item->show();
        _widgets[size_t(i)] = item;
        emit item_built(i, item);
    }
    if (_end_built == _first_built) {
        _first_built = first;
        _end_built = last + 1;
    } else {
        _first_built = std::min(_first_built, first);
        _end_built = std::max(_end_built, last + 1);
    }
}

void LazyList::_release(int index) {
    QWidget*& item = _widgets[size_t(index)];
    if (!item) return;
    emit item_released(index, item);
    // Later, not now: the release may come from within one of the widget's own events.
    item->hide();
    item->deleteLater();
    item = nullptr;
}

void LazyList::_sync() {
    if (_syncing || _tops.empty()) return;
    _syncing = true;
    const int view = isVisible() ? std::max(_scroll->viewport()->height(), 1) : UNSHOWN_VIEW_HEIGHT;
    const int top = _scroll->verticalScrollBar()->value();
    // Half a view above and a whole view below are built ahead; beyond three views either way,
    // widgets are let go.
    const int first = _first_at(top - view / 2);
    const int last = _first_at(top + 2 * view);
    const int keep_first = _first_at(top - 3 * view);
    const int keep_last = _first_at(top + 4 * view);
    for (int i = _first_built; i < std::min(_end_built, keep_first); ++i)
        _release(i);
    for (int i = std::max(_first_built, keep_last + 1); i < _end_built; ++i)
        _release(i);
    if (_end_built > _first_built) {
        _first_built = std::max(_first_built, keep_first);
        _end_built = std::min(_end_built, keep_last + 1);
        if (_end_built <= _first_built) _first_built = _end_built = 0;
    }
    build(first, last);
    _syncing = false;
}

void LazyList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    for (int i = _first_built; i < _end_built; ++i)
        if (QWidget* item = _widgets[size_t(i)]) item->resize(w, item->height());
    _sync();
}

void LazyList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _sync();
}

bool LazyList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) _sync();
    return QWidget::eventFilter(watched, event);
}

} // namespace tavrin::ui
