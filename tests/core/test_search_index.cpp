// Ranking of the client-side search: the score formula, the grouping of shared albums and
// tracks, per-type limits and their tie-breaking, and agreement with a plain scan.

#include "core/library/library_manager.h"
#include "core/library/search_index.h"
#include "core/text/display_text.h"
#include "core/text/search_folding.h"

#include <QTest>

#include <algorithm>
#include <random>

using namespace tavrin;

namespace {

Json track(const std::string& title, Json extra = Json::object()) {
    Json t = {{"title", title}, {"url", "/stream/" + title + ".mp3"}};
    for (auto& [k, v] : extra.items())
        t[k] = v;
    return t;
}

Json album(const std::string& title, Json tracks, Json album_id = nullptr) {
    Json a = {{"title", title}};
    if (!album_id.is_null()) a["album_id"] = album_id;
    a["tracks"] = std::move(tracks);
    return a;
}

Json artist(const std::string& name, Json albums = Json::array()) {
    return {{"artist", name}, {"albums", albums}};
}

ArtistList records(const Json& library) {
    return library_io::to_records(library);
}

std::shared_ptr<const SearchIndex> index_of(const ArtistList& lib) {
    return SearchIndex::build(lib, nullptr);
}

QStringList describe(const std::vector<SearchResult>& results) {
    QStringList out;
    for (const auto& r : results) {
        if (r.type == "track")
            out << "track:" + r.track_title.value_or(QString());
        else if (r.type == "album")
            out << "album:" + r.album_title.value_or(QString());
        else
            out << "artist:" + r.artist_name;
    }
    return out;
}

} // namespace

class TestSearchIndex : public QObject {
    Q_OBJECT
private slots:
    void empty_queries_find_nothing_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("blanks") << QStringLiteral("   \t ");
        QTest::newRow("punctuation only") << QStringLiteral("?!… «»");
        QTest::newRow("empty") << QString();
    }
    void empty_queries_find_nothing() {
        QFETCH(QString, query);
        const auto lib = records(Json::array({artist("Abc", {album("Abc", {track("Abc")})})}));
        QVERIFY(index_of(lib)->search(query).empty());
    }

    void score_formula_data() {
        QTest::addColumn<QString>("entry_type");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("expected");
        // The artist "Queen" (no albums), its album "Greatest Hits" and the track "Bohemian Rhapsody".
        // Exact artist name: 100*10 + 100*6 + 240 + 30.
        QTest::newRow("artist exact") << "artist"
                                      << "queen" << 1870;
        // Track text equals the query: whole 100; both tokens are whole words of the full text
        // "bohemian rhapsody greatest hits queen" (70 each): trunc(140 / 2 * 6) = 420.
        QTest::newRow("track exact") << "track"
                                     << "bohemian rhapsody" << 1000 + 420 + 240 + 90;
        // Words from different fields: the whole query matches nothing, each token is a whole word.
        QTest::newRow("track words across fields") << "track"
                                                   << "bohemian queen" << 0 + 420 + 240 + 90;
        // A prefix that is no whole word: whole 50 on t, token 50; t is 17 long, q 3: (17-3)/8 = 1.
        QTest::newRow("track prefix") << "track"
                                      << "boh" << 500 + 300 + 240 + 90 - 1;
        // Inside words only: "grea[test hit]s" scores 20, and so does each token.
        QTest::newRow("album substring") << "album"
                                         << "test hit" << 200 + 120 + 240 + 60;
        // One of two tokens hits: whole 0; sum 70 over 2 tokens -> trunc(35*6)=210; hits 1/2*240=120.
        QTest::newRow("album half the tokens") << "album"
                                               << "greatest zzz" << 0 + 210 + 120 + 60 - 0;
    }
    void score_formula() {
        QFETCH(QString, entry_type);
        QFETCH(QString, query);
        QFETCH(int, expected);
        const auto lib = records(
            Json::array({artist("Queen", {album("Greatest Hits", {track("Bohemian Rhapsody")}, "g1")})}));
        const auto ix = index_of(lib);
        std::size_t found = ix->size();
        for (std::size_t i = 0; i < ix->size(); ++i)
            if (ix->entry(i).type == entry_type) found = i;
        QVERIFY(found < ix->size());
        QCOMPARE(ix->score_of(found, query), expected);
    }

    void full_text_joins_distinct_parts() {
        const auto lib =
            records(Json::array({artist("Intro", {album("Intro", {track("Intro"), track("Outro")}, "x")})}));
        const auto ix = index_of(lib);
        QCOMPARE(ix->size(), std::size_t(4));
        QCOMPARE(ix->entry(0).type, QStringLiteral("artist"));
        QCOMPARE(ix->entry(1).full_text, QStringLiteral("intro"));
        QCOMPARE(ix->entry(2).full_text, QStringLiteral("intro"));
        QCOMPARE(ix->entry(3).full_text, QStringLiteral("outro intro"));
    }

    void names_are_cleaned_twice_when_folded() {
        // clean_artist_name removes "01 - ", then clean_title removes "02 - ".
        const auto lib = records(Json::array({artist("01 - 02 - Ёж7c2Ко")}));
        QCOMPARE(index_of(lib)->entry(0).text, QStringLiteral("еж ко"));
    }

    void artists_without_name_are_skipped() {
        const auto lib = records(Json::array(
            {artist("", {album("Lost", {track("Song")})}), Json{{"artist", nullptr}}, artist("Found")}));
        const auto ix = index_of(lib);
        QCOMPARE(ix->size(), std::size_t(1));
        QCOMPARE(ix->entry(0).text, QStringLiteral("found"));
    }

    void types_are_grouped_tracks_first() {
        // The artist matches best but is listed after every track and album hit.
        const auto lib =
            records(Json::array({artist("Sun", {album("Sun Songs", {track("Sun Song Long Title")}, "s")})}));
        const auto results = index_of(lib)->search("sun");
        QCOMPARE(describe(results),
                 QStringList({"track:Sun Song Long Title", "album:Sun Songs", "artist:Sun"}));
        QCOMPARE(index_of(lib)->score_of(0, "sun"), 1870);
    }

    void a_single_letter_query_uses_its_first_word() {
        // "a b": both words are short, so the only token is "a".
        const auto lib = records(Json::array({artist("bbb"), artist("aaa")}));
        QCOMPARE(describe(index_of(lib)->search("a b")), QStringList({"artist:aaa"}));
    }

    void shared_album_is_one_entry_with_all_artists() {
        const auto lib = records(Json::array({
            artist("Б", {album("Together", {track("Duet")}, "42")}),
            artist("a", {album("Together", {track("Duet")}, 42)}),
        }));
        const auto results = index_of(lib)->search("together");
        QCOMPARE(describe(results), QStringList({"track:Duet", "album:Together"}));
        const SearchResult& albumHit = results[1];
        QCOMPARE(albumHit.artist_name, QStringLiteral("a"));
        QCOMPARE(albumHit.artist_obj, lib[1]);
        QCOMPARE(albumHit.album_obj, lib[1]->albums[0]);
        QCOMPARE(albumHit.artists_display(), QStringLiteral("a, Б"));
        QCOMPARE(results[0].artist_names, QStringList({"a", "Б"}));
        QCOMPARE(results[0].track_obj, lib[1]->albums[0]->tracks[0]);
    }

    void track_groups_need_an_album_id() {
        const auto with_id = records(Json::array({artist("x", {album("A", {track("Song")}, "1")}),
                                                  artist("y", {album("A", {track("01 - song")}, "1")})}));
        QCOMPARE(describe(index_of(with_id)->search("song")), QStringList({"track:Song"}));
        const auto without_id = records(Json::array(
            {artist("x", {album("A", {track("Song")})}), artist("y", {album("A", {track("Song")})})}));
        QCOMPARE(describe(index_of(without_id)->search("song")), QStringList({"track:Song", "track:Song"}));
        // A track's own album id overrides its album's.
        const auto override_id =
            records(Json::array({artist("x", {album("A", {track("Song", {{"album_id", "7"}})})}),
                                 artist("y", {album("B", {track("Song", {{"album_id", 7}})}, "9")})}));
        QCOMPARE(describe(index_of(override_id)->search("song")), QStringList({"track:Song"}));
    }

    void equal_scores_at_the_cut_keep_the_later_entries() {
        Json tracks = Json::array();
        for (int i = 0; i < 150; ++i)
            tracks.push_back(track("Song " + std::to_string(1000 + i)));
        const auto lib = records(Json::array({artist("Zed", {album("Zed", tracks)})}));
        const auto results = index_of(lib)->search("song", 100);
        QCOMPARE(results.size(), std::size_t(100));
        for (int i = 0; i < 100; ++i)
            QCOMPARE(*results[std::size_t(i)].track_title, QStringLiteral("Song %1").arg(1050 + i));
    }

    void per_type_limits_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("tracks");
        QTest::addColumn<int>("albums");
        QTest::addColumn<int>("artists");
        QTest::newRow("default") << 100 << 100 << 75 << 40;
        QTest::newRow("small") << 10 << 80 << 60 << 30;
        QTest::newRow("large") << 200 << 200 << 150 << 80;
    }
    void per_type_limits() {
        QFETCH(int, limit);
        QFETCH(int, tracks);
        QFETCH(int, albums);
        QFETCH(int, artists);
        Json lib = Json::array();
        for (int a = 0; a < 250; ++a) {
            const std::string n = "Star " + std::to_string(a);
            lib.push_back(artist(n, {album(n, {track(n)})}));
        }
        const auto results = index_of(records(lib))->search("star", limit);
        const auto count = [&](const char* type) {
            return int(std::count_if(results.begin(), results.end(),
                                     [&](const SearchResult& r) { return r.type == type; }));
        };
        QCOMPARE(count("track"), tracks);
        QCOMPARE(count("album"), albums);
        QCOMPARE(count("artist"), artists);
    }

    void long_titles_lose_a_point_per_eight_characters() {
        const std::string longTitle = "Blue " + std::string(1000, 'x');
        const auto lib = records(Json::array({artist(
            "P", {album("Blue", {}), album(longTitle, {}), album("Blue " + std::string(16, 'y'), {})})}));
        const auto ix = index_of(lib);
        // entries: artist P, then the three albums; full texts end with the artist "p"
        QCOMPARE(ix->score_of(1, "blue"), 1000 + 420 + 240 + 60);
        QCOMPARE(ix->score_of(2, "blue"), 700 + 420 + 240 + 60 - 80);     // (1005 - 4) / 8, capped at 80
        QCOMPARE(ix->score_of(3, "blue"), 700 + 420 + 240 + 60 - 17 / 8); // 21 - 4 = 17 characters over
    }

    // Skipping entries by their signatures must never change a result: compare with a plain scan
    // over random libraries in Latin and Cyrillic, with escape codes, characters outside the BMP
    // and words inside other words, at limits that keep the heaps full.
    void agrees_with_a_plain_scan() {
        std::mt19937 rng(12345);
        const std::vector<std::string> words = {"love",   "лю",    "night", "ночь",    "star",  "звезда",
                                                "a",      "б",     "ab",    "AC7c2DC", "x-ray", "ёлка",
                                                "елка",   "🎵",     "don't", "the",     "sun",   "sunday",
                                                "lovely", "glove", "abc",   "theme"};
        auto phrase = [&](int max_words) {
            std::string s;
            const int n = 1 + int(rng() % unsigned(max_words));
            for (int i = 0; i < n; ++i)
                s += (i ? " " : "") + words[rng() % words.size()];
            return s;
        };
        Json lib = Json::array();
        for (int a = 0; a < 40; ++a) {
            Json albums = Json::array();
            for (int b = 0; b < 4; ++b) {
                Json tracks = Json::array();
                for (int t = 0; t < 6; ++t)
                    tracks.push_back(track(phrase(4)));
                Json id = rng() % 3 == 0 ? Json(std::to_string(rng() % 20)) : Json(nullptr);
                albums.push_back(album(phrase(3), tracks, id));
            }
            lib.push_back(artist(phrase(2), albums));
        }
        const auto ix = index_of(records(lib));
        std::vector<SearchIndex::EntryView> entries;
        for (std::size_t i = 0; i < ix->size(); ++i)
            entries.push_back(ix->entry(i));
        for (int qn = 0; qn < 200; ++qn) {
            const QString query = QString::fromStdString(phrase(3));
            const QString folded = normalize_cyr(query);
            for (int limit : {1, 100}) {
                const auto got = ix->search(query, limit);
                // Plain scan with the same cut and order.
                const std::size_t caps[3] = {std::size_t(std::max(30, int(limit * 0.4))),
                                             std::size_t(std::max(60, int(limit * 0.75))),
                                             std::size_t(std::max(80, limit))};
                std::vector<std::pair<int, std::size_t>> by_type[3];
                for (std::size_t i = 0; i < ix->size(); ++i) {
                    const int s = ix->score_of(i, folded);
                    if (s <= 0) continue;
                    const QString& type = entries[i].type;
                    by_type[type == "artist" ? 0 : type == "album" ? 1 : 2].emplace_back(s, i);
                }
                QStringList expected;
                for (int k : {2, 1, 0}) {
                    auto& v = by_type[k];
                    std::stable_sort(v.begin(), v.end(), [](auto& x, auto& y) {
                        return x.first != y.first ? x.first > y.first : x.second > y.second;
                    });
                    if (v.size() > caps[k]) v.resize(caps[k]);
                    std::stable_sort(v.begin(), v.end(), [](auto& x, auto& y) {
                        return x.first != y.first ? x.first > y.first : x.second < y.second;
                    });
                    for (auto& [s, i] : v)
                        expected << QString::number(i);
                }
                QStringList actual;
                for (const auto& r : got) {
                    for (std::size_t i = 0; i < entries.size(); ++i) {
                        const auto& e = entries[i];
                        if (e.type == r.type && e.artist == r.artist_obj && e.album == r.album_obj &&
                            e.track == r.track_obj) {
                            actual << QString::number(i);
                            break;
                        }
                    }
                }
                QVERIFY2(actual == expected, qPrintable(query));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSearchIndex)
#include "test_search_index.moc"
