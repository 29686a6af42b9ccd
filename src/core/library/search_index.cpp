#include "core/library/search_index.h"
#include "core/text/display_text.h"
#include "core/text/search_folding.h"
#include "core/text/unicode_text.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

constexpr int TYPE_BONUS[3] = {30, 60, 90}; // artist, album, track

std::u16string_view view(const QString& s) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
}

QStringView qview(std::u16string_view s) {
    return QStringView(s.data(), qsizetype(s.size()));
}

std::uint32_t code_points(std::u16string_view s) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (QChar::isHighSurrogate(s[i]) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1])) ++i;
        ++n;
    }
    return n;
}

// Appends the non-empty parts to `arena`, separated by single spaces and leaving out a part
// equal to an earlier one; returns the number of units written. Written in place, since a
// temporary string per entry is a large share of building a big index.
std::size_t append_distinct(std::u16string& arena, std::initializer_list<const QString*> first,
                            const std::vector<QString>* rest) {
    const std::size_t start = arena.size();
    const QString* used[8]; // the parts written so far; shared groups may have more
    std::size_t used_count = 0;
    std::vector<const QString*> used_more;
    auto add = [&](const QString* p) {
        if (p->isEmpty()) return;
        for (std::size_t i = 0; i < used_count; ++i)
            if (*used[i] == *p) return;
        for (const QString* u : used_more)
            if (*u == *p) return;
        if (used_count < std::size(used))
            used[used_count++] = p;
        else
            used_more.push_back(p);
        if (arena.size() != start) arena.push_back(u' ');
        arena.append(view(*p));
    };
    for (const QString* p : first)
        add(p);
    if (rest)
        for (const QString& p : *rest)
            add(&p);
    return arena.size() - start;
}

// Track groups by (album id, folded title): an open-addressing table of group numbers, since
// a node-based map costs an allocation and a cache miss per track of a large library.
class TrackGroupTable {
public:
    explicit TrackGroupTable(std::size_t expected) {
        std::size_t size = 16;
        while (size < expected * 2)
            size <<= 1;
        _slots.assign(size, -1);
        _mask = size - 1;
        _hashes.reserve(expected);
        _ids.reserve(expected);
        _titles.reserve(expected);
    }

    static std::size_t hash(QStringView album_id, QStringView title) {
        return std::size_t(qHash(album_id, 0x9E3779B9u)) * 31u ^ std::size_t(qHash(title, 0x85EBCA77u));
    }

    // The group of the key, or -1 after remembering `next_group` as the key's new group. The
    // views must stay valid while the table is used.
    std::int32_t find_or_add(QStringView album_id, QStringView title, std::int32_t next_group) {
        const std::size_t h = hash(album_id, title);
        for (std::size_t i = h & _mask;; i = (i + 1) & _mask) {
            const std::int32_t slot = _slots[i];
            if (slot < 0) {
                _slots[i] = std::int32_t(_hashes.size());
                _hashes.push_back(h);
                _ids.push_back(album_id);
                _titles.push_back(title);
                _groups.push_back(next_group);
                return -1;
            }
            const auto k = std::size_t(slot);
            if (_hashes[k] == h && _ids[k] == album_id && _titles[k] == title) return _groups[k];
        }
    }

    // Replaces the title view of the key added last (once its text has its final home).
    void rebind_last_title(QStringView title) { _titles.back() = title; }

private:
    std::vector<std::int32_t> _slots;
    std::size_t _mask = 0;
    std::vector<std::size_t> _hashes;
    std::vector<QStringView> _ids, _titles;
    std::vector<std::int32_t> _groups;
};

struct Member {
    std::uint32_t artist;
    std::int32_t album;
    std::int32_t track;
};

// A group keeps its first member inline; the rare shared groups keep the rest aside.
struct Group {
    Member first;
    std::int32_t more = -1; // into the overflow lists
};

} // namespace

int compare_code_points(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        // UTF-16 order differs from code-point order only between surrogates and U+E000..U+FFFF.
        const bool xs = x >= 0xD800 && x <= 0xDFFF, ys = y >= 0xD800 && y <= 0xDFFF;
        if (xs != ys) return xs ? 1 : -1;
        return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

QString fold_title(const QString& raw) {
    if (raw.isEmpty()) return {};
    return normalize_cyr(clean_title(raw));
}

QString fold_name(const QString& raw) {
    if (raw.isEmpty()) return {};
    return normalize_cyr(clean_title(clean_artist_name(raw)));
}

namespace {

// Bits of a signature: one per character and one per pair of neighbours. An entry's text also
// marks the pairs (start, first character) and (last character, end), so a signature tells
// whether a word can stand at the start of the text or at either end of a word.
constexpr std::uint32_t TEXT_START = 0x0002;
constexpr std::uint32_t TEXT_END = 0x0003;

std::uint32_t char_bit(std::uint32_t c) {
    return (c * 0x9E3779B1u) >> 24;
}
std::uint32_t pair_bit(std::uint32_t c, std::uint32_t d) {
    return ((c * 0x85EBCA77u) ^ (d * 0xC2B2AE3Du)) >> 24;
}

} // namespace

bool SearchIndex::has_bit(const Signature& sig, std::uint32_t bit) {
    return (sig[(bit >> 6) & 3] >> (bit & 63)) & 1u;
}

SearchIndex::Signature SearchIndex::signature_of(std::u16string_view text, bool with_edges) {
    Signature sig{0, 0, 0, 0};
    auto set = [&sig](std::uint32_t bit) { sig[(bit >> 6) & 3] |= std::uint64_t(1) << (bit & 63); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t c = text[i];
        set(char_bit(c));
        if (i + 1 < text.size()) set(pair_bit(c, text[i + 1]));
    }
    if (with_edges && !text.empty()) {
        set(pair_bit(TEXT_START, text.front()));
        set(pair_bit(text.back(), TEXT_END));
    }
    return sig;
}

SearchIndex::Needle::Needle(std::u16string_view text) : sub(signature_of(text, false)), length(text.size()) {
    if (text.empty()) return;
    at_start = pair_bit(TEXT_START, text.front());
    after_space = pair_bit(u' ', text.front());
    before_space = pair_bit(text.back(), u' ');
    at_end = pair_bit(text.back(), TEXT_END);
}

bool SearchIndex::Needle::may_occur(const Signature& sig) const {
    return (sig[0] & sub[0]) == sub[0] && (sig[1] & sub[1]) == sub[1] && (sig[2] & sub[2]) == sub[2] &&
           (sig[3] & sub[3]) == sub[3];
}

int SearchIndex::Needle::bound(const Signature& sig, std::size_t haystack_length) const {
    if (!may_occur(sig)) return 0;
    const bool starts = has_bit(sig, at_start);
    const bool word_left = starts || has_bit(sig, after_space);
    const bool word_right = has_bit(sig, at_end) || has_bit(sig, before_space);
    if (word_left && word_right) return haystack_length == length ? 100 : 70;
    return starts ? 50 : 20;
}

std::shared_ptr<const SearchIndex> SearchIndex::build(const ArtistList& library, AlbumIdMap* album_ids) {
    auto index = std::make_shared<SearchIndex>();
    SearchIndex& ix = *index;
    ix._library = library;
    if (album_ids) album_ids->clear();

    const std::size_t artist_count = library.size();
    std::vector<QString> artist_folds(artist_count);

    std::vector<Group> album_groups, track_groups;
    std::vector<std::vector<Member>> overflow;
    QHash<QString, std::int32_t> album_group_of;
    std::size_t track_total = 0;
    for (const auto& artist : library)
        if (artist)
            for (const auto& album : artist->albums)
                track_total += album ? album->tracks.size() : 0;
    track_groups.reserve(track_total);
    TrackGroupTable track_group_of(track_total);
    std::vector<QString> track_folds; // folded title per track group's first member
    track_folds.reserve(track_total);
    // Folded album titles, one per album of the library, computed once.
    std::vector<std::size_t> album_base(artist_count + 1, 0);
    for (std::size_t ai = 0; ai < artist_count; ++ai)
        album_base[ai + 1] = album_base[ai] + (library[ai] ? library[ai]->albums.size() : 0);
    std::vector<QString> album_folds(album_base[artist_count]);
    auto album_fold = [&](const Member& m) -> const QString& {
        return album_folds[album_base[m.artist] + std::size_t(m.album)];
    };

    auto add_member = [&overflow](Group& g, const Member& m) {
        if (g.more < 0) {
            g.more = std::int32_t(overflow.size());
            overflow.emplace_back();
        }
        overflow[std::size_t(g.more)].push_back(m);
    };

    // Artist entries come first, in library order; the groups are collected in the same pass.
    std::vector<std::uint32_t> artist_entries;
    for (std::size_t ai = 0; ai < artist_count; ++ai) {
        const auto& artist = library[ai];
        if (!artist || artist->artist.isEmpty()) continue;
        artist_folds[ai] = fold_name(artist->artist);
        artist_entries.push_back(std::uint32_t(ai));
        for (std::size_t bi = 0; bi < artist->albums.size(); ++bi) {
            const auto& album = artist->albums[bi];
            if (!album) continue;
            const QString& album_id = album->album_id;
            album_folds[album_base[ai] + bi] = fold_title(album->title);
            if (album_ids && !album_id.isEmpty()) {
                QStringList& names = (*album_ids)[album_id];
                if (!names.contains(artist->artist)) names.append(artist->artist);
            }
            if (!album->title.isEmpty()) {
                const Member m{std::uint32_t(ai), std::int32_t(bi), -1};
                if (album_id.isEmpty()) {
                    album_groups.push_back(Group{m, -1});
                } else {
                    auto it = album_group_of.find(album_id);
                    if (it == album_group_of.end()) {
                        album_group_of.insert(album_id, std::int32_t(album_groups.size()));
                        album_groups.push_back(Group{m, -1});
                    } else {
                        add_member(album_groups[std::size_t(*it)], m);
                    }
                }
            }
            for (std::size_t ti = 0; ti < album->tracks.size(); ++ti) {
                const auto& track = album->tracks[ti];
                if (!track || track->title.isEmpty()) continue;
                const QString& track_album_id = track->album_id.isEmpty() ? album_id : track->album_id;
                const Member m{std::uint32_t(ai), std::int32_t(bi), std::int32_t(ti)};
                QString folded = fold_title(track->title);
                if (track_album_id.isEmpty()) {
                    track_groups.push_back(Group{m, -1});
                    track_folds.push_back(std::move(folded));
                    continue;
                }
                const std::int32_t existing =
                    track_group_of.find_or_add(track_album_id, folded, std::int32_t(track_groups.size()));
                if (existing < 0) {
                    // The folded title is kept for the group; the key now points at that copy.
                    track_folds.push_back(std::move(folded));
                    track_group_of.rebind_last_title(track_folds.back());
                    track_groups.push_back(Group{m, -1});
                } else {
                    add_member(track_groups[std::size_t(existing)], m);
                }
            }
        }
    }
    album_group_of.clear();
    track_group_of = TrackGroupTable(0);

    // Room for every text at once: an entry's full text is at most its parts and the spaces.
    {
        std::size_t total = 0;
        for (std::uint32_t ai : artist_entries)
            total += std::size_t(artist_folds[ai].size());
        for (const Group& g : album_groups)
            total += std::size_t(album_fold(g.first).size() + artist_folds[g.first.artist].size()) + 1;
        for (std::size_t gi = 0; gi < track_groups.size(); ++gi) {
            const Group& g = track_groups[gi];
            total += std::size_t(track_folds[gi].size() + album_fold(g.first).size() +
                                 artist_folds[g.first.artist].size()) +
                     2;
        }
        ix._built_arena.reserve(total + total / 16);
    }

    ix._built_entries.reserve(artist_entries.size() + album_groups.size() + track_groups.size());
    ix._built_names.reserve(ix._built_entries.capacity() + 64);
    ix._built_signatures.reserve(ix._built_entries.capacity());

    // Appends an entry whose text is the first part and whose full text is the distinct parts.
    auto push_entry = [&ix](Kind kind, std::initializer_list<const QString*> parts,
                            const std::vector<QString>* more_parts, const Member& primary,
                            const std::vector<std::uint32_t>* names, const std::uint32_t* single_name) {
        Entry e{};
        e.kind = kind;
        e.text_offset = std::uint32_t(ix._built_arena.size());
        e.blob_length = std::uint32_t(append_distinct(ix._built_arena, parts, more_parts));
        const qsizetype text_size = (*parts.begin())->size();
        e.text_length = text_size == 0 ? e.blob_length : std::uint32_t(text_size);
        const std::u16string_view blob =
            std::u16string_view(ix._built_arena).substr(e.text_offset, e.blob_length);
        e.text_code_points = code_points(blob.substr(0, e.text_length));
        e.names_offset = std::uint32_t(ix._built_names.size());
        if (names) {
            const std::size_t count = std::min<std::size_t>(names->size(), 0xFFFF);
            ix._built_names.insert(ix._built_names.end(), names->begin(),
                                   names->begin() + std::ptrdiff_t(count));
            e.names_count = std::uint16_t(count);
        } else if (single_name) {
            ix._built_names.push_back(*single_name);
            e.names_count = 1;
        }
        e.artist_index = primary.artist;
        e.album_index = primary.album;
        e.track_index = primary.track;
        ix._built_entries.push_back(e);
        ix._built_signatures.push_back(signature_of(blob, true));
    };

    for (std::uint32_t ai : artist_entries)
        push_entry(Kind::Artist, {&artist_folds[ai]}, nullptr, Member{ai, -1, -1}, nullptr, nullptr);

    // A shared group: its members sorted by artist name, the first of them primary, and the
    // distinct names in that order with their folded forms. (Sorting the members and then
    // keeping each name's first member gives the names in first-appearance order, sorted.)
    auto resolve = [&](const Group& g, std::vector<std::uint32_t>* names, std::vector<QString>* name_folds) {
        std::vector<Member> members{g.first};
        const auto& more = overflow[std::size_t(g.more)];
        members.insert(members.end(), more.begin(), more.end());
        sort_by_lower_name(members,
                           [&](const Member& m) -> const QString& { return library[m.artist]->artist; });
        // Names are kept as the artist of their first member (the same raw name).
        QStringList seen;
        for (const Member& m : members) {
            const QString& n = library[m.artist]->artist;
            if (!seen.contains(n)) {
                seen.append(n);
                names->push_back(m.artist);
                name_folds->push_back(artist_folds[m.artist]);
            }
        }
        return members.front();
    };

    for (const Group& g : album_groups) {
        if (g.more < 0) {
            const QString& text = album_fold(g.first);
            const QString& artist_fold = artist_folds[g.first.artist];
            push_entry(Kind::Album, {&text, &artist_fold}, nullptr, g.first, nullptr, &g.first.artist);
            continue;
        }
        std::vector<std::uint32_t> names;
        std::vector<QString> folds;
        const Member primary = resolve(g, &names, &folds);
        push_entry(Kind::Album, {&album_fold(primary)}, &folds, primary, &names, nullptr);
    }

    for (std::size_t gi = 0; gi < track_groups.size(); ++gi) {
        const Group& g = track_groups[gi];
        if (g.more < 0) {
            const QString& text = track_folds[gi];
            const QString& artist_fold = artist_folds[g.first.artist];
            push_entry(Kind::Track, {&text, &album_fold(g.first), &artist_fold}, nullptr, g.first, nullptr,
                       &g.first.artist);
            continue;
        }
        // Every member's title folds to the group's key, so the first member's fold is the text.
        std::vector<std::uint32_t> names;
        std::vector<QString> folds;
        const Member primary = resolve(g, &names, &folds);
        push_entry(Kind::Track, {&track_folds[gi], &album_fold(primary)}, &folds, primary, &names, nullptr);
    }
    ix._built_arena.shrink_to_fit();
    ix._entries = ix._built_entries;
    ix._signatures = ix._built_signatures;
    ix._arena = ix._built_arena;
    ix._names = ix._built_names;
    return index;
}

struct SearchIndex::Query {
    std::u16string q;
    std::uint32_t q_code_points = 0;
    std::vector<std::u16string> tokens;
    std::vector<bool> token_is_query; // a one-word query scores its token like the whole query
    Needle whole;
    std::vector<Needle> needles; // one per token

    // From a folded query (single spaces between words): the tokens are the words of at least
    // two characters, or else the first word.
    explicit Query(std::u16string_view folded)
        : q(folded), q_code_points(code_points(folded)), whole(folded) {
        std::vector<std::u16string_view> words;
        for (std::size_t start = 0; start <= q.size();) {
            std::size_t end = q.find(u' ', start);
            if (end == std::u16string::npos) end = q.size();
            if (end > start) words.push_back(std::u16string_view(q).substr(start, end - start));
            start = end + 1;
        }
        for (const auto& w : words)
            if (code_points(w) >= 2) tokens.emplace_back(w);
        if (tokens.empty() && !words.empty()) tokens.emplace_back(words.front());
        for (const auto& t : tokens) {
            token_is_query.push_back(t == q);
            needles.emplace_back(t);
        }
    }
};

// The ranking formula, written once: the exact score and the bound from the signature both go
// through it. `whole` is the whole query's score, `sum` and `hits` the tokens' scores added up
// and the number of tokens found.
long long SearchIndex::_formula(const Entry& e, const Query& q, int whole, int sum, int hits) {
    const double n = double(q.tokens.size());
    const long long excess =
        std::max<long long>(0, (long long)e.text_code_points - (long long)q.q_code_points);
    return (long long)whole * 10 + (long long)std::trunc(double(sum) / n * 6.0) +
           (long long)std::trunc(double(hits) / n * 240.0) + TYPE_BONUS[int(e.kind)] -
           std::min<long long>(80, excess / 8);
}

int SearchIndex::_score(const Entry& e, const Query& q) const {
    const std::u16string_view blob = _blob(e);
    if (blob.empty()) return 0;
    const std::u16string_view t = blob.substr(0, e.text_length);
    const QStringView qq = qview(q.q);
    const int on_text = match_score(qq, qview(t));
    const int on_blob = t.size() == blob.size() ? on_text : match_score(qq, qview(blob));
    const int whole = std::max(on_text, on_blob);
    int sum = 0, hits = 0;
    for (std::size_t k = 0; k < q.tokens.size(); ++k) {
        const int s = q.token_is_query[k] ? on_blob : match_score(qview(q.tokens[k]), qview(blob));
        sum += s;
        hits += s > 0 ? 1 : 0;
    }
    if (whole == 0 && hits == 0) return 0;
    const long long score = _formula(e, q, whole, sum, hits);
    return score < 0 ? 0 : int(score);
}

int SearchIndex::score_of(std::size_t i, const QString& folded_query) const {
    const Query q(view(folded_query));
    return i < _entries.size() && !q.tokens.empty() ? _score(_entries[i], q) : 0;
}

SearchResult SearchIndex::_result(const Entry& e) const {
    const ArtistPtr& artist = _library[e.artist_index];
    AlbumPtr album = e.album_index >= 0 ? artist->albums[std::size_t(e.album_index)] : nullptr;
    TrackPtr track = e.track_index >= 0 && album ? album->tracks[std::size_t(e.track_index)] : nullptr;
    QStringList names;
    names.reserve(e.names_count);
    for (std::uint32_t i = 0; i < e.names_count; ++i)
        names.append(_library[_names[e.names_offset + i]]->artist);
    switch (e.kind) {
    case Kind::Artist:
        return SearchResult(QStringLiteral("artist"), artist->artist, std::nullopt, std::nullopt,
                            artist->cover, artist, nullptr, nullptr, {});
    case Kind::Album:
        return SearchResult(QStringLiteral("album"), artist->artist, album->title, std::nullopt, album->cover,
                            artist, album, nullptr, names);
    case Kind::Track:
    default:
        return SearchResult(QStringLiteral("track"),
                            track->artist_name.isEmpty() ? artist->artist : track->artist_name, album->title,
                            track->title, album->cover, artist, album, track, names);
    }
}

SearchIndex::EntryView SearchIndex::entry(std::size_t i) const {
    EntryView v;
    if (i >= _entries.size()) return v;
    const Entry& e = _entries[i];
    static const char* const types[] = {"artist", "album", "track"};
    v.type = QString::fromLatin1(types[int(e.kind)]);
    const auto blob = _blob(e);
    v.full_text = qview(blob).toString();
    v.text = qview(blob.substr(0, e.text_length)).toString(); // the text the score uses
    for (std::uint32_t k = 0; k < e.names_count; ++k)
        v.artist_names.append(_library[_names[e.names_offset + k]]->artist);
    const SearchResult r = _result(e);
    v.artist = r.artist_obj;
    v.album = r.album_obj;
    v.track = r.track_obj;
    return v;
}

std::vector<SearchResult> SearchIndex::search(const QString& query, int limit) const {
    const QString trimmed = strip_unicode_space(query);
    if (trimmed.isEmpty()) return {};
    const QString folded = strip_unicode_space(normalize_cyr(trimmed));
    if (folded.isEmpty() || _entries.empty()) return {};

    const Query q(view(folded));
    if (q.tokens.empty()) return {};

    const std::size_t limits[3] = {
        std::size_t(std::max(30, int(std::trunc(double(limit) * 0.4)))),  // artists
        std::size_t(std::max(60, int(std::trunc(double(limit) * 0.75)))), // albums
        std::size_t(std::max(80, limit)),                                 // tracks
    };

    // Per type, a min-heap on (score, position): the weakest hit, and among equal scores the
    // earliest, leaves first. Positions grow in index order like the sequence numbers.
    using Hit = std::pair<int, std::uint32_t>;
    auto weaker = [](const Hit& a, const Hit& b) { return a > b; }; // min-heap
    std::vector<Hit> heaps[3];
    for (int k = 0; k < 3; ++k)
        heaps[k].reserve(limits[k] + 1);

    const std::size_t n = _entries.size();
    const Signature* sigs = _signatures.data();
    for (std::size_t i = 0; i < n; ++i) {
        // From the signature alone: which tokens can occur, and the best score the entry could
        // reach. Entries where no token can occur score 0; an entry whose best cannot beat the
        // weakest hit of a full heap is skipped. Both only save work: what is scored is exact.
        const Signature& s = sigs[i];
        if (std::none_of(q.needles.begin(), q.needles.end(),
                         [&s](const Needle& nd) { return nd.may_occur(s); }))
            continue;
        const Entry& e = _entries[i];
        auto& heap = heaps[int(e.kind)];
        const std::size_t cap = limits[int(e.kind)];
        if (heap.size() >= cap) {
            int sum_bound = 0, hit_bound = 0;
            for (const Needle& nd : q.needles) {
                const int b = nd.bound(s, e.blob_length);
                sum_bound += b;
                hit_bound += b > 0 ? 1 : 0;
            }
            const int whole_bound =
                std::max(q.whole.bound(s, e.text_length), q.whole.bound(s, e.blob_length));
            if (_formula(e, q, whole_bound, sum_bound, hit_bound) < heap.front().first) continue;
        }
        const int score = _score(e, q);
        if (score <= 0) continue;
        // A full heap takes a new hit only if it is not weaker than the weakest; a later hit with
        // an equal score is stronger, since the earlier one leaves first.
        if (heap.size() >= cap && score < heap.front().first) continue;
        heap.emplace_back(score, std::uint32_t(i));
        std::push_heap(heap.begin(), heap.end(), weaker);
        if (heap.size() > cap) {
            std::pop_heap(heap.begin(), heap.end(), weaker);
            heap.pop_back();
        }
    }

    std::vector<SearchResult> out;
    out.reserve(heaps[0].size() + heaps[1].size() + heaps[2].size());
    for (int k : {2, 1, 0}) { // tracks, albums, artists
        auto& heap = heaps[k];
        std::sort(heap.begin(), heap.end(), [](const Hit& a, const Hit& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        for (const Hit& h : heap)
            out.push_back(_result(_entries[h.second]));
    }
    return out;
}

namespace {

constexpr std::uint64_t words(std::uint64_t bytes) {
    return (bytes + 7) / 8;
}

// Counts past these cannot come from a real library (entry fields are 32-bit); refusing them
// first keeps the size arithmetic below from overflowing.
constexpr std::uint64_t MAX_TABLE_COUNT = std::uint64_t(1) << 31;

} // namespace

SearchIndex::Layout SearchIndex::layout() const {
    return Layout{_entries.size(), _arena.size(), _names.size()};
}

std::uint64_t SearchIndex::block_bytes(const Layout& l) {
    if (l.entries >= MAX_TABLE_COUNT || l.arena_units >= MAX_TABLE_COUNT || l.names >= MAX_TABLE_COUNT)
        return 0;
    return 8 * (words(l.entries * sizeof(Signature)) + words(l.entries * sizeof(Entry)) +
                words(l.arena_units * sizeof(char16_t)) + words(l.names * sizeof(std::uint32_t)));
}

void SearchIndex::write_block(const std::function<void(const void*, std::size_t)>& write) const {
    static const char zeros[8] = {};
    auto part = [&write](const void* data, std::size_t size) {
        if (size) write(data, size);
        if (size % 8) write(zeros, 8 - size % 8);
    };
    part(_signatures.data(), _signatures.size_bytes());
    part(_entries.data(), _entries.size_bytes());
    part(_arena.data(), _arena.size() * sizeof(char16_t));
    part(_names.data(), _names.size_bytes());
}

void SearchIndex::_bind_block(const Layout& l, const std::uint64_t* block) {
    const auto* base = reinterpret_cast<const unsigned char*>(block);
    std::size_t at = 0;
    _signatures = {reinterpret_cast<const Signature*>(base + at), std::size_t(l.entries)};
    at += 8 * words(l.entries * sizeof(Signature));
    _entries = {reinterpret_cast<const Entry*>(base + at), std::size_t(l.entries)};
    at += 8 * words(l.entries * sizeof(Entry));
    _arena = {reinterpret_cast<const char16_t*>(base + at), std::size_t(l.arena_units)};
    at += 8 * words(l.arena_units * sizeof(char16_t));
    _names = {reinterpret_cast<const std::uint32_t*>(base + at), std::size_t(l.names)};
}

std::shared_ptr<const SearchIndex> SearchIndex::from_block(ArtistList library, const Layout& layout,
                                                           std::shared_ptr<const void> owner,
                                                           std::span<const std::uint64_t> block) {
    const std::uint64_t bytes = block_bytes(layout);
    if (bytes == 0 && (layout.entries || layout.arena_units || layout.names)) return nullptr;
    if (block.size() * 8 != bytes) return nullptr;
    auto index = std::make_shared<SearchIndex>();
    index->_library = std::move(library);
    index->_block_owner = std::move(owner);
    index->_bind_block(layout, block.data());
    const ArtistList& lib = index->_library;
    for (const Entry& e : index->_entries) {
        if (std::uint8_t(e.kind) > std::uint8_t(Kind::Track)) return nullptr;
        if (std::uint64_t(e.text_offset) + e.blob_length > index->_arena.size()) return nullptr;
        if (e.text_length > e.blob_length) return nullptr;
        if (std::uint64_t(e.names_offset) + e.names_count > index->_names.size()) return nullptr;
        if (e.artist_index >= lib.size() || !lib[e.artist_index]) return nullptr;
        const ArtistRecord& artist = *lib[e.artist_index];
        if (e.kind == Kind::Artist) {
            if (e.album_index != -1 || e.track_index != -1) return nullptr;
            continue;
        }
        if (e.album_index < 0 || std::size_t(e.album_index) >= artist.albums.size()) return nullptr;
        const AlbumPtr& album = artist.albums[std::size_t(e.album_index)];
        if (!album) return nullptr;
        if (e.kind == Kind::Album) {
            if (e.track_index != -1) return nullptr;
            continue;
        }
        if (e.track_index < 0 || std::size_t(e.track_index) >= album->tracks.size() ||
            !album->tracks[std::size_t(e.track_index)])
            return nullptr;
    }
    for (const std::uint32_t artist : index->_names)
        if (artist >= lib.size() || !lib[artist]) return nullptr;
    return index;
}

} // namespace tavrin
