#include "core/net/subsonic.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrl>

namespace tavrin {

namespace {

QString without_trailing_slashes(QString text) {
    text = text.trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// A fresh salt per address: a token seen once says nothing about the next.
QString new_salt() {
    quint32 words[3];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

} // namespace

QString subsonic_mode_name(SubsonicAuth::Mode mode) {
    switch (mode) {
    case SubsonicAuth::Mode::token:
        return QStringLiteral("token");
    case SubsonicAuth::Mode::password:
        return QStringLiteral("password");
    case SubsonicAuth::Mode::api_key:
        return QStringLiteral("api_key");
    }
    return QStringLiteral("token");
}

std::optional<SubsonicAuth::Mode> subsonic_mode_from_name(const QString& name) {
    if (name == QLatin1String("token")) return SubsonicAuth::Mode::token;
    if (name == QLatin1String("password")) return SubsonicAuth::Mode::password;
    if (name == QLatin1String("api_key")) return SubsonicAuth::Mode::api_key;
    return std::nullopt;
}

SubsonicServerConnection::SubsonicServerConnection(QString base_url, SubsonicAuth auth)
    : _base_text(without_trailing_slashes(std::move(base_url))),
      _base(_base_text + QLatin1Char('/'), QUrl::TolerantMode), _auth(std::move(auth)) {}

QString SubsonicServerConnection::_signed(const QString& path) const {
    QUrl url(resolve_server_path(_base, path), QUrl::StrictMode);
    QUrlQuery query(url);
    for (const char* key : {"u", "p", "t", "s", "apiKey", "v", "c", "f"})
        query.removeAllQueryItems(QString::fromLatin1(key));
    switch (_auth.mode) {
    case SubsonicAuth::Mode::token: {
        const QString salt = new_salt();
        const QByteArray token =
            QCryptographicHash::hash((_auth.secret + salt).toUtf8(), QCryptographicHash::Md5).toHex();
        query.addQueryItem(QStringLiteral("u"), _auth.user);
        query.addQueryItem(QStringLiteral("t"), QString::fromLatin1(token));
        query.addQueryItem(QStringLiteral("s"), salt);
        break;
    }
    case SubsonicAuth::Mode::password:
        query.addQueryItem(QStringLiteral("u"), _auth.user);
        query.addQueryItem(QStringLiteral("p"),
                           QStringLiteral("enc:") + QString::fromLatin1(_auth.secret.toUtf8().toHex()));
        break;
    case SubsonicAuth::Mode::api_key:
        query.addQueryItem(QStringLiteral("apiKey"), _auth.secret);
        break;
    }
    query.addQueryItem(QStringLiteral("v"), QLatin1String(API_VERSION));
    query.addQueryItem(QStringLiteral("c"), QLatin1String(CLIENT_NAME));
    query.addQueryItem(QStringLiteral("f"), QStringLiteral("json"));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QString SubsonicServerConnection::request_url(const QString& path) const {
    return is_http_address(path.trimmed()) ? path.trimmed() : _signed(path);
}

QString SubsonicServerConnection::media_url(const QString& path) const {
    return request_url(path);
}

QString SubsonicServerConnection::method_url(const QString& method, const QUrlQuery& query) const {
    QString path = QStringLiteral("/rest/") + method + QStringLiteral(".view");
    const QString q = query.toString(QUrl::FullyEncoded);
    if (!q.isEmpty()) path += QLatin1Char('?') + q;
    return _signed(path);
}

ServerConnectionPtr subsonic_server(const QString& base_url, SubsonicAuth auth) {
    return std::make_shared<const SubsonicServerConnection>(base_url, std::move(auth));
}

namespace subsonic {

Answer read_answer(int http_status, const std::string& body) {
    Answer answer;
    answer.status = Answer::Status::not_subsonic;
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        answer.message = QStringLiteral("HTTP %1, not a Subsonic answer").arg(http_status);
        return answer;
    }
    const auto response = parsed.find("subsonic-response");
    if (response == parsed.end() || !response->is_object()) {
        answer.message = QStringLiteral("HTTP %1, not a Subsonic answer").arg(http_status);
        return answer;
    }
    const Json& r = *response;
    if (const auto v = r.find("version"); v != r.end() && v->is_string())
        answer.server_version = QString::fromStdString(v->get<std::string>());
    if (const auto o = r.find("openSubsonic"); o != r.end() && o->is_boolean())
        answer.open_subsonic = o->get<bool>();
    const auto status = r.find("status");
    if (status != r.end() && status->is_string() && status->get<std::string>() == "ok") {
        answer.status = Answer::Status::ok;
        answer.body = r;
        return answer;
    }
    answer.status = Answer::Status::failed;
    if (const auto error = r.find("error"); error != r.end() && error->is_object()) {
        if (const auto code = error->find("code"); code != error->end() && code->is_number_integer())
            answer.code = code->get<int>();
        if (const auto message = error->find("message"); message != error->end() && message->is_string())
            answer.message = QString::fromStdString(message->get<std::string>());
    }
    return answer;
}

Answer call(const SubsonicServerConnection& server, const QString& method, const QUrlQuery& query,
            const net::Request& request) {
    const net::Response response = net::get(server.method_url(method, query), request);
    if (!response.answered()) {
        Answer answer;
        answer.message = QString::fromStdString(response.error);
        return answer;
    }
    return read_answer(response.status, response.body);
}

QString loggable(const QString& url) {
    if (!url.contains(u'?')) return url;
    QUrl parsed(url);
    if (!parsed.isValid() || !parsed.hasQuery()) return url;
    QUrlQuery query(parsed);
    for (const char* key : {"u", "p", "t", "s", "apiKey"})
        query.removeAllQueryItems(QString::fromLatin1(key));
    parsed.setQuery(query);
    return parsed.toString(QUrl::FullyEncoded);
}

QString id_of(const QString& path) {
    const qsizetype mark = path.indexOf(u'?');
    if (mark < 0) return {};
    return QUrlQuery(path.mid(mark + 1)).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
}

} // namespace subsonic

} // namespace tavrin
