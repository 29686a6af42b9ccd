#pragma once

// The page of search results: up to three artists, five albums and ten tracks, each section
// under its heading, each hit a clickable row with its cover. The main window switches here,
// puts the page into its loading state while the search thread works and hands it the ranked
// hits; a press on a row is reported with its hit, and the window navigates and plays. Track
// rows whose track is playing have their title in the accent colour.

#include "core/library/records.h"
#include "core/library/search_result.h"
#include "ui/pages/page_context.h"

#include <QSet>
#include <QWidget>

#include <utility>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tavrin::ui {

class LoadingSpinner;

// One hit: the cover, then the texts of its kind. Reports a left press with its hit.
class SearchResultRow : public QWidget {
    Q_OBJECT
public:
    explicit SearchResultRow(SearchResult result, QWidget* parent = nullptr);

    // The cover of a row of the given kind ("artist", "album", "track").
    static int cover_size(const QString& type);
    static int cover_radius(const QString& type);

    const SearchResult& result() const { return _result; }
    int cover_size() const { return cover_size(_result.type); }
    int cover_radius() const { return cover_radius(_result.type); }
    // The title in the accent colour (the playing track) or in the primary text colour.
    void set_marked(bool marked);
    bool marked() const { return _marked; }

    QLabel* cover_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* subtitle_label = nullptr; // none on artist rows

signals:
    void pressed(const tavrin::SearchResult& result);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    SearchResult _result;
    bool _marked = false;
};

class SearchPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAX_ARTISTS = 3;
    static constexpr int MAX_ALBUMS = 5;
    static constexpr int MAX_TRACKS = 10;

    explicit SearchPage(PageContext context, QWidget* parent = nullptr);
    ~SearchPage() override;

    // True shows the spinner and "Поиск…"; false hides the spinner and leaves the count text,
    // so the previous results stay readable while the next search runs.
    void set_loading(bool loading);
    // Leaves the loading state and rebuilds the page from `results`.
    void update_results(const std::vector<SearchResult>& results);
    // A search that failed: leaves the loading state, removes the rows of an earlier query (they
    // would read as the answer to this one) and says so in the status line.
    void show_error();
    // Marks the track rows of the playing track (url, else the track's own keys); an empty url
    // and no track unmark every row.
    void refresh_playing(const QString& url, const TrackPtr& track = {});
    // The marked rows and the spinner take the accent now in effect.
    void apply_accent();

    bool loading() const { return _loading; }
    const std::vector<SearchResult>& results() const { return _results; }
    const std::vector<SearchResultRow*>& rows() const { return _rows; }
    const std::vector<QLabel*>& section_headers() const { return _headers; }

    QLabel* title_label = nullptr;
    QLabel* count_label = nullptr;
    LoadingSpinner* spinner = nullptr;
    QScrollArea* scroll = nullptr;

signals:
    void result_selected(const tavrin::SearchResult& result);

private:
    void _clear();
    void _add_header(const QString& text);
    void _add_row(const SearchResult& result);
    void _load_cover(SearchResultRow* row);

    std::vector<SearchResult> _results;
    std::vector<SearchResultRow*> _rows;
    std::vector<QLabel*> _headers;
    // Every track row with the identity keys of its track, for the playing mark.
    std::vector<std::pair<SearchResultRow*, QSet<QString>>> _track_rows;
    PageContext _context;
    // Counts rebuilds: a cover that arrives for the rows of an earlier build is only cached.
    quint64 _build = 0;
    bool _loading = false;
    QVBoxLayout* _list_layout = nullptr;
};

} // namespace tavrin::ui
