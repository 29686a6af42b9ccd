#include "core/net/server_address.h"

#include "core/net/http_client.h"
#include "core/net/subsonic.h"
#include "core/text/json_text.h"

#include <QUrl>

namespace tavrin {

std::optional<QString> server_base_from_input(const QString& text) {
    QString typed = text.trimmed();
    if (typed.isEmpty()) return std::nullopt;
    for (const QChar c : typed)
        if (c.isSpace() || c.category() == QChar::Other_Control) return std::nullopt;
    if (!typed.contains(QLatin1String("://"))) typed.prepend(QStringLiteral("https://"));
    const QUrl url(typed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    QUrl base;
    base.setScheme(scheme);
    base.setHost(url.host());
    base.setPort(url.port());
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    base.setPath(path, QUrl::StrictMode);
    QString out = base.toString(QUrl::FullyEncoded);
    while (out.endsWith(u'/'))
        out.chop(1);
    return out;
}

namespace {

bool certificate_refused(const std::string& error) {
    return error.find("certificate") != std::string::npos;
}

} // namespace

ServerProbe probe_server(const QString& base_url, const net::CancelPtr& cancel, double timeout_s) {
    ServerProbe probe;
    net::Request request;
    request.timeout_s = timeout_s;
    request.cancel = cancel;

    // A Tavrin server first: it also speaks the Subsonic API below "/rest", and its own protocol
    // is the richer one. Its update check answers a JSON object whatever it is asked.
    const ServerConnectionPtr tavrin = tavrin_server(base_url);
    const net::Response own =
        net::get(tavrin->request_url(QStringLiteral("/app/update_check?version=0.0.0")), request);
    if (!own.answered()) {
        probe.detail = QString::fromStdString(own.error);
        probe.outcome = certificate_refused(own.error) ? ServerProbe::Outcome::certificate
                                                       : ServerProbe::Outcome::unreachable;
        return probe;
    }
    auto answers_json = [](const net::Response& response) {
        if (!response.answered() || response.status >= 500) return false;
        const Json body = Json::parse(response.body, nullptr, false);
        return body.is_object() && !body.contains("subsonic-response");
    };
    // An older Tavrin server (or one behind a proxy that passes only its account routes)
    // still answers its account check.
    if (answers_json(own) || answers_json(net::post_json(tavrin->request_url(QStringLiteral("/auth/exists")),
                                                         Json{{"login", "tavrin"}}, request))) {
        probe.outcome = ServerProbe::Outcome::tavrin;
        return probe;
    }

    const SubsonicServerConnection anonymous(base_url, {});
    const net::Response ping =
        net::get(resolve_server_path(QUrl(anonymous.base_url() + QLatin1Char('/')),
                                     QStringLiteral("/rest/ping.view?f=json&v=%1&c=%2")
                                         .arg(QLatin1String(SubsonicServerConnection::API_VERSION),
                                              QLatin1String(SubsonicServerConnection::CLIENT_NAME))),
                 request);
    if (!ping.answered()) {
        probe.detail = QString::fromStdString(ping.error);
        probe.outcome = ServerProbe::Outcome::unreachable;
        return probe;
    }
    const subsonic::Answer answer = subsonic::read_answer(ping.status, ping.body);
    if (answer.status == subsonic::Answer::Status::not_subsonic) {
        probe.outcome = own.status == 502 || own.status == 503 || own.status == 504
                            ? ServerProbe::Outcome::unreachable
                            : ServerProbe::Outcome::neither;
        probe.detail = QStringLiteral("HTTP %1").arg(ping.status);
        return probe;
    }
    probe.outcome = ServerProbe::Outcome::subsonic;
    probe.open_subsonic = answer.open_subsonic;
    probe.version = answer.server_version;
    return probe;
}

} // namespace tavrin
