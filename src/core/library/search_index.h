#pragma once

// The client-side search index: one entry per artist, per album group and per track group,
// with pre-folded texts, and the ranked search over it.
//
// Entries keep their folded texts in one arena and a 256-bit signature of the characters and
// character pairs of their full text (the text's start and end count as neighbours too). A
// token can only occur in a text whose signature holds all of the token's bits, so a query
// scores just the entries that pass that test for at least one token; every other entry would
// score 0. The same bits bound the best score an entry could reach (whether a token can stand
// as a whole word or at the start), so once a type's heap is full an entry that could not
// enter it is skipped unscored. The ranking is exactly the one of a full scan: signatures only
// skip entries that cannot change the result.

#include "core/library/records.h"
#include "core/library/search_result.h"
#include "core/text/unicode_text.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavrin {

// Album id -> the raw names of the artists that list an album with that id, in library order.
using AlbumIdMap = QHash<QString, QStringList>;

// Compares two texts by Unicode code point (not by UTF-16 unit).
int compare_code_points(QStringView a, QStringView b);
// Stable sort of items by the full lower-cased form of a name, code point by code point: the
// order of artists in the library and of the names of a shared album or track.
template <typename Container, typename NameOf> void sort_by_lower_name(Container& items, NameOf name_of) {
    std::vector<std::pair<QString, std::size_t>> keyed;
    keyed.reserve(std::size_t(items.size()));
    for (std::size_t i = 0; i < std::size_t(items.size()); ++i)
        keyed.emplace_back(unicode_lower(name_of(items[i])), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return compare_code_points(x.first, y.first) < 0; });
    Container sorted;
    sorted.reserve(items.size());
    for (const auto& [key, i] : keyed)
        sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// Stable sort of names by their lower-cased form, code point by code point.
inline void sort_names_by_lower(QStringList& names) {
    sort_by_lower_name(names, [](const QString& n) -> const QString& { return n; });
}

// The folding of the index: clean_title, then normalize_cyr; an empty value folds to "".
QString fold_title(const QString& raw);
// Names are cleaned as names first.
QString fold_name(const QString& raw);

class SearchIndex {
public:
    SearchIndex() = default;
    // The tables may point into the index's own vectors: an index is never copied.
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Builds the index over `library` (which it keeps a shallow copy of) and fills `album_ids`.
    static std::shared_ptr<const SearchIndex> build(const ArtistList& library, AlbumIdMap* album_ids);

    std::vector<SearchResult> search(const QString& query, int limit = 100) const;

    bool empty() const { return _entries.empty(); }
    std::size_t size() const { return _entries.size(); }

    // An entry as plain values, for inspection.
    struct EntryView {
        QString type;
        QString text;
        QString full_text;
        QStringList artist_names;
        ArtistPtr artist;
        AlbumPtr album;
        TrackPtr track;
    };
    EntryView entry(std::size_t i) const;

    // The score of entry i for an already folded query (0 when it does not match).
    int score_of(std::size_t i, const QString& folded_query) const;

    // The index as flat tables, so that a stored copy is used as it is instead of being built
    // again: the counts below, and the tables' bytes in one block of 8-byte words (signatures,
    // entries, text arena, name list, each padded to a whole word).
    struct Layout {
        std::uint64_t entries = 0;
        std::uint64_t arena_units = 0;
        std::uint64_t names = 0;
        friend bool operator==(const Layout&, const Layout&) = default;
    };
    Layout layout() const;
    // The block's size in bytes for a layout; 0 when the counts are out of any real range.
    static std::uint64_t block_bytes(const Layout& layout);
    // Hands the tables to `write` in block order, padding included.
    void write_block(const std::function<void(const void* data, std::size_t size)>& write) const;
    // The index over `library` whose tables are `block` (block_bytes(layout) long), used where
    // they lie: `owner` keeps them. Every entry is checked against the library (its records, its
    // text and names within their tables), so damaged tables give null rather than an index
    // that reads out of bounds.
    static std::shared_ptr<const SearchIndex> from_block(ArtistList library, const Layout& layout,
                                                         std::shared_ptr<const void> owner,
                                                         std::span<const std::uint64_t> block);

private:
    enum class Kind : std::uint8_t { Artist = 0, Album = 1, Track = 2 };
    using Signature = std::array<std::uint64_t, 4>;

    struct Entry {
        std::uint32_t text_offset; // into _arena
        std::uint32_t blob_length; // full text, in UTF-16 units
        std::uint32_t text_length; // own text, a prefix of the full text
        std::uint32_t text_code_points;
        std::uint32_t names_offset; // into _names
        std::uint32_t artist_index; // into _library
        std::int32_t album_index;   // into the artist's albums, -1 for artist entries
        std::int32_t track_index;   // into the album's tracks, -1 for artist and album entries
        std::uint16_t names_count;
        Kind kind;
        std::uint8_t reserved = 0; // no padding: the entry is stored byte for byte
    };
    static_assert(sizeof(Entry) == 36);

    // What a signature tells of one folded needle: whether it can occur in the text, and the
    // best match score it could have there (an upper bound of match_score).
    struct Needle {
        explicit Needle(std::u16string_view text);
        bool may_occur(const Signature& sig) const;
        int bound(const Signature& sig, std::size_t haystack_length) const;

        Signature sub{};
        std::size_t length = 0;
        std::uint32_t at_start = 0, after_space = 0, before_space = 0, at_end = 0;
    };

    struct Query;

    static Signature signature_of(std::u16string_view text, bool with_edges);
    static bool has_bit(const Signature& sig, std::uint32_t bit);
    int _score(const Entry& e, const Query& q) const;
    static long long _formula(const Entry& e, const Query& q, int whole, int sum, int hits);
    std::u16string_view _blob(const Entry& e) const {
        return std::u16string_view(_arena).substr(e.text_offset, e.blob_length);
    }
    SearchResult _result(const Entry& e) const;

    // Points the tables at the block's parts.
    void _bind_block(const Layout& layout, const std::uint64_t* block);

    ArtistList _library;
    // The tables, either built (the vectors below) or read from a stored block; search reads
    // them through these views only.
    std::span<const Entry> _entries;
    std::span<const Signature> _signatures; // parallel to _entries, kept apart for a tight scan
    std::u16string_view _arena;
    std::span<const std::uint32_t> _names; // artists (indexes into _library) named by entries

    std::vector<Entry> _built_entries;
    std::vector<Signature> _built_signatures;
    std::u16string _built_arena;
    std::vector<std::uint32_t> _built_names;
    std::shared_ptr<const void> _block_owner; // keeps a stored block
};

} // namespace tavrin
