#pragma once

// A vertical list inside a scroll area that builds the widgets of only the items in and near
// the view. Each item's height is known before its widget exists (rows of one kind share a
// height), so the list has its full height and the scroll bar its full range at once; widgets
// are built as their items come near the view and deleted again once they are far away.
//
// A widget per row costs a fraction of a millisecond to build and lay out: an album of 500
// tracks or an index of 20 000 artists built whole would hold the interface for seconds. Here
// a page costs the rows that fit on the screen, whatever the length of the list.

#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;

namespace tavrin::ui {

class LazyList : public QWidget {
    Q_OBJECT
public:
    // Builds the widget of item `index` as a child of `parent`.
    using Factory = std::function<QWidget*(int index, QWidget* parent)>;

    // Becomes the scroll area's widget.
    explicit LazyList(QScrollArea* scroll);

    void set_margins(int top, int bottom);
    void set_spacing(int spacing);

    // Replaces every item: the built widgets are deleted and the items in view built anew.
    void reset(std::vector<int> heights, Factory factory);
    void clear() { reset({}, {}); }

    int count() const { return int(_tops.size()); }
    // The item's top edge within the list; 0 for an index out of range.
    int item_top(int index) const;
    // The built widget of an item, or nullptr while it is out of view.
    QWidget* widget(int index) const;
    // Builds the items from `first` to `last` (clamped) if they are not built yet.
    void build(int first, int last);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void item_built(int index, QWidget* widget);
    // Just before an item's widget is deleted.
    void item_released(int index, QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _sync();
    int _first_at(int y) const;
    void _release(int index);

    QScrollArea* _scroll;
    Factory _factory;
    std::vector<int> _tops;
    std::vector<int> _heights;
    std::vector<QWidget*> _widgets;
    int _first_built = 0; // the built items lie within [_first_built, _end_built)
    int _end_built = 0;
    int _margin_top = 0;
    int _margin_bottom = 0;
    int _spacing = 0;
    int _total = 0;
    bool _syncing = false;
};

} // namespace tavrin::ui
