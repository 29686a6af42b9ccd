#include "core/accounts/subsonic_account.h"

#include "core/net/subsonic_fields.h"

#include "core/text/unicode_text.h"

#include <QUrlQuery>

#include <cstdio>

#include <set>
#include <string>

namespace tavrin::subsonic_account {

namespace {

using subsonic::list_of;
using subsonic::member;
using subsonic::text_of;

constexpr double TIMEOUT_S = 8.0;

// A version "1.13.0" or later takes tokens; older ones only the password.
bool speaks_tokens(const QString& version) {
    const QStringList parts = version.split(u'.');
    if (parts.size() < 2) return true;
    const int major = parts[0].toInt(), minor = parts[1].toInt();
    return major > 1 || (major == 1 && minor >= 13);
}

QString failure_of(const subsonic::Answer& answer) {
    switch (answer.status) {
    case subsonic::Answer::Status::no_answer:
        return answer.message.contains(QLatin1String("certificate"))
                   ? QStringLiteral("certificate: ") + answer.message
                   : QStringLiteral("network_error");
    case subsonic::Answer::Status::not_subsonic:
        return QStringLiteral("not_subsonic");
    case subsonic::Answer::Status::failed:
        if (answer.code == subsonic::ERROR_WRONG_CREDENTIALS) return QStringLiteral("invalid_credentials");
        return QStringLiteral("subsonic_error: ") + answer.message;
    case subsonic::Answer::Status::ok:
        break;
    }
    return {};
}

std::set<std::string> song_ids(const Json& liked) {
    std::set<std::string> ids;
    if (!liked.is_array()) return ids;
    for (const Json& entry : liked) {
        if (!entry.is_object()) continue;
        const QString id = subsonic::id_of(QString::fromStdString(text_of(entry, "url")));
        if (!id.isEmpty()) ids.insert(id.toStdString());
    }
    return ids;
}

std::set<std::string> strings_of(const Json& list) {
    std::set<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& value : list)
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
            out.insert(value.get<std::string>());
    return out;
}

// The id of an artist or an album named in the account's lists, found through the server's
// search (one call per change: the lists change a few items at a time).
std::optional<std::string> find_id(const SubsonicServerConnection& server, const std::string& kind,
                                   const std::string& artist, const std::string& title,
                                   const net::CancelPtr& cancel, bool& failed) {
    const bool album = kind == "album";
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("query"), QString::fromStdString(album ? title : artist));
    query.addQueryItem(QStringLiteral("artistCount"), album ? QStringLiteral("0") : QStringLiteral("50"));
    query.addQueryItem(QStringLiteral("albumCount"), album ? QStringLiteral("100") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("songCount"), QStringLiteral("0"));
    const subsonic::Answer answer =
        subsonic::call(server, QStringLiteral("search3"), query, subsonic::request_with(cancel, TIMEOUT_S));
    if (!answer.ok()) {
        failed = true;
        return std::nullopt;
    }
    const Json& result = member(answer.body, "searchResult3");
    const QString want_artist = strip_unicode_space(QString::fromStdString(artist));
    const QString want_title = strip_unicode_space(QString::fromStdString(title));
    for (const Json& item : list_of(result, album ? "album" : "artist")) {
        if (!item.is_object()) continue;
        if (album) {
            if (strip_unicode_space(QString::fromStdString(text_of(item, "name"))) == want_title &&
                strip_unicode_space(QString::fromStdString(text_of(item, "artist"))) == want_artist)
                return text_of(item, "id");
        } else if (strip_unicode_space(QString::fromStdString(text_of(item, "name"))) == want_artist) {
            return text_of(item, "id");
        }
    }
    return std::nullopt;
}

} // namespace

SignIn sign_in(const QString& base_url, const QString& login, const QString& password,
               std::optional<SubsonicAuth::Mode> mode, const net::CancelPtr& cancel) {
    SignIn out;
    auto try_mode = [&](SubsonicAuth::Mode m) {
        auto server =
            std::make_shared<const SubsonicServerConnection>(base_url, SubsonicAuth{login, password, m});
        const subsonic::Answer answer =
            subsonic::call(*server, QStringLiteral("ping"), {}, subsonic::request_with(cancel, TIMEOUT_S));
        return std::make_pair(server, answer);
    };
    auto [server, answer] = try_mode(mode.value_or(SubsonicAuth::Mode::token));
    // A server that cannot check tokens says so with error 41; one older than tokens (1.13)
    // misses the password parameter it expects.
    const bool token_refused =
        !mode && answer.status == subsonic::Answer::Status::failed &&
        (answer.code == subsonic::ERROR_TOKEN_UNSUPPORTED ||
         (answer.code == subsonic::ERROR_MISSING_PARAMETER && !speaks_tokens(answer.server_version)));
    if (token_refused) std::tie(server, answer) = try_mode(SubsonicAuth::Mode::password);
    if (!answer.ok()) {
        out.error = failure_of(answer);
        return out;
    }
    out.ok = true;
    out.server = std::move(server);
    return out;
}

Json liked_entry_of_song(const Json& song) {
    Json entry = Json::object();
    entry["url"] = "/rest/stream.view?id=" +
                   QUrl::toPercentEncoding(QString::fromStdString(text_of(song, "id"))).toStdString();
    entry["artist_name"] = text_of(song, "artist");
    entry["album_title"] = text_of(song, "album");
    entry["track_title"] = text_of(song, "title");
    entry["album_id"] = text_of(song, "albumId");
    return entry;
}

std::optional<Json> load_starred(const SubsonicServerConnection& server, const net::CancelPtr& cancel) {
    const subsonic::Answer answer =
        subsonic::call(server, QStringLiteral("getStarred2"), {}, subsonic::request_with(cancel, TIMEOUT_S));
    if (!answer.ok()) return std::nullopt;
    const Json& starred = member(answer.body, "starred2");
    Json liked = Json::array(), artists = Json::array(), albums = Json::array();
    for (const Json& song : list_of(starred, "song"))
        if (song.is_object() && !text_of(song, "id").empty()) liked.push_back(liked_entry_of_song(song));
    std::set<std::string> seen;
    for (const Json& artist : list_of(starred, "artist")) {
        const std::string name =
            strip_unicode_space(QString::fromStdString(text_of(artist, "name"))).toStdString();
        if (!name.empty() && seen.insert(name).second) artists.push_back(name);
    }
    seen.clear();
    for (const Json& album : list_of(starred, "album")) {
        const std::string key =
            strip_unicode_space(QString::fromStdString(text_of(album, "artist"))).toStdString() + "||" +
            strip_unicode_space(QString::fromStdString(text_of(album, "name"))).toStdString();
        if (key != "||" && seen.insert(key).second) albums.push_back(key);
    }
    return Json{{"liked_tracks", std::move(liked)},
                {"subscriptions", std::move(artists)},
                {"album_subscriptions", std::move(albums)}};
}

bool apply_lists(const SubsonicServerConnection& server, const Json& base, const Json& wanted,
                 const net::CancelPtr& cancel) {
    bool ok = true;
    auto star = [&](bool on, const char* param, const std::string& id) {
        QUrlQuery query;
        query.addQueryItem(QString::fromLatin1(param), QString::fromStdString(id));
        const subsonic::Answer answer =
            subsonic::call(server, on ? QStringLiteral("star") : QStringLiteral("unstar"), query,
                           subsonic::request_with(cancel, TIMEOUT_S));
        // Something that is gone from the server needs no unstarring.
        if (!answer.ok() && !(answer.status == subsonic::Answer::Status::failed &&
                              answer.code == subsonic::ERROR_NOT_FOUND)) {
            std::printf("Subsonic %s of %s %s failed: %d %s\n", on ? "star" : "unstar", param, id.c_str(),
                        answer.code, answer.message.toUtf8().constData());
            std::fflush(stdout);
            ok = false;
        }
    };
    auto diff = [](const std::set<std::string>& before, const std::set<std::string>& after,
                   const std::function<void(bool, const std::string&)>& apply) {
        for (const std::string& item : after)
            if (!before.contains(item)) apply(true, item);
        for (const std::string& item : before)
            if (!after.contains(item)) apply(false, item);
    };
    const Json& wanted_likes = member(wanted, "liked_tracks");
    if (wanted_likes.is_array())
        diff(song_ids(member(base, "liked_tracks")), song_ids(wanted_likes),
             [&](bool on, const std::string& id) { star(on, "id", id); });
    const Json& wanted_artists = member(wanted, "subscriptions");
    if (wanted_artists.is_array())
        diff(strings_of(member(base, "subscriptions")), strings_of(wanted_artists),
             [&](bool on, const std::string& name) {
                 // An artist the server no longer knows has nothing to star or unstar.
                 bool failed = false;
                 const auto id = find_id(server, "artist", name, {}, cancel, failed);
                 if (id) star(on, "artistId", *id);
                 if (failed) ok = false;
             });
    const Json& wanted_albums = member(wanted, "album_subscriptions");
    if (wanted_albums.is_array())
        diff(strings_of(member(base, "album_subscriptions")), strings_of(wanted_albums),
             [&](bool on, const std::string& key) {
                 const auto split = key.find("||");
                 if (split == std::string::npos) return;
                 bool failed = false;
                 const auto id =
                     find_id(server, "album", key.substr(0, split), key.substr(split + 2), cancel, failed);
                 if (id) star(on, "albumId", *id);
                 if (failed) ok = false;
             });
    return ok;
}

} // namespace tavrin::subsonic_account
