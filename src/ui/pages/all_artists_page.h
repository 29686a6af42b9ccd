#pragma once

// Every artist of the library under letter headings, with a narrow letter index at the right
// edge that jumps to a heading, and the empty start page.
//
// Rows are built only as they come near the view (see LazyList), and avatars are fetched only
// for the rows built, by a small pool of loaders: a library of thousands of artists would
// otherwise build thousands of rows and start thousands of threads and connections at once.

#include "core/library/records.h"
#include "ui/pages/page_context.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <vector>

class QLabel;
class QScrollArea;

namespace tavrin::ui {

class LazyList;

inline const QString _LATIN_LETTERS = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
inline const QString _CYRILLIC_LETTERS = QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
inline const QString _ALPHABET_LETTERS = _LATIN_LETTERS + _CYRILLIC_LETTERS;

// The letter a name is listed under: one of the 59 alphabet letters, or "#".
QString _artist_group_letter(const QString& name);

class ArtistRow : public QWidget {
    Q_OBJECT
public:
    ArtistRow(ArtistPtr artist, QString avatar_url, QWidget* parent = nullptr);
    void set_avatar(const QPixmap& pixmap);
    const ArtistPtr& artist() const { return _artist; }
    const QString& avatar_url() const { return _avatar_url; }
    QLabel* avatar = nullptr;
    QLabel* name = nullptr;

signals:
    void clicked(const ArtistPtr& artist);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ArtistPtr _artist;
    QString _avatar_url;
};

class AllArtistsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int AVATAR_SIZE = 42;
    static constexpr int AVATAR_RADIUS = 21;
    static constexpr int MAX_AVATAR_LOADERS = 3;
    static constexpr int AVATAR_BATCH = 8;

    explicit AllArtistsPage(PageContext context, QWidget* parent = nullptr);
    ~AllArtistsPage() override;

    void load_artists(const ArtistList& artists);
    void jump_to_letter(const QString& letter);
    // The letter headings in view take the accent now in effect.
    void apply_accent();

    QLabel* count_label = nullptr;
    QScrollArea* scroll = nullptr;
    // The letters that have a section, in list order, and where a section's heading lies in the
    // list (-1 for a letter without one).
    QStringList section_letters() const;
    int section_top(const QString& letter) const;
    const QHash<QString, QLabel*>& index_labels() const { return _index_labels; }
    // The artists in list order, and their rows: nullptr while a row is out of view.
    const std::vector<ArtistPtr>& artists() const { return _artists; }
    const std::vector<ArtistRow*>& rows() const { return _rows; }
    // Avatar units of this page queued or running now (at most MAX_AVATAR_LOADERS).
    int avatar_loaders() const { return _running_loaders; }

signals:
    void artist_selected(const ArtistPtr& artist);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _build_item(int item, QWidget* parent);
    QLabel* _build_header(const QString& letter, QWidget* parent) const;
    void _on_row_built(ArtistRow* row);
    void _pump_avatar_loaders();

    LazyList* _list = nullptr;
    // Per list item: the artist's index in `_artists`, or -1 for a letter heading (its letter
    // in `_item_letters`).
    std::vector<int> _item_artist;
    std::vector<QString> _item_letters;
    QHash<QString, int> _header_items;      // letter -> list item
    std::vector<QPointer<QLabel>> _headers; // headings built (a released one reads as null)
    std::vector<ArtistPtr> _artists;
    std::vector<QString> _avatar_urls;
    std::vector<ArtistRow*> _rows;
    QHash<QString, QLabel*> _index_labels;
    PageContext _context;
    // Avatar URLs already asked for in this list, those waiting for a free loader, and the
    // built rows waiting for each.
    QHash<QString, bool> _requested;
    std::deque<QString> _avatar_queue;
    QHash<QString, std::vector<QPointer<ArtistRow>>> _rows_by_url;
    int _running_loaders = 0;
    bool _pump_pending = false;
    quint64 _generation = 0;
};

class WelcomePage : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePage(QWidget* parent = nullptr);
};

} // namespace tavrin::ui
