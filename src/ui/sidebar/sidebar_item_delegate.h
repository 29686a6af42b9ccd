#pragma once

// Paints the rows of the library panel's list: owner-drawn items rather than embedded widgets,
// so the list's own drag and drop gets the mouse. A rounded cover (the picture, or a symbol on
// a plain square), the name and the kind beneath it, lit while hovered or selected. Colours are
// read from the colour table at every paint, so a new accent or theme shows at once.

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace tavrin::ui {

class SidebarItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int ROW_HEIGHT = 54;
    static constexpr int COVER_SIZE = 40;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row under the mouse (the list reports it; hover events alone miss a leave).
    QPersistentModelIndex hovered;
};

} // namespace tavrin::ui
