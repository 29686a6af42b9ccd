#include "integrations/discord/discord_rpc.h"

#include "integrations/discord/cover_links.h"
#include "integrations/discord/presence_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace tavrin {

using namespace discord;

namespace {

// Discord's activity type "Listening to".
constexpr int LISTENING = 2;
// A clear on the way out waits this long for its reply.
constexpr int CLEAR_ON_STOP_MS = 300;
constexpr int SAMPLE_CHARS = 180;

qsizetype code_points(const QString& text) {
    return text.toUcs4().size();
}

QString json_string(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::optional<Json> parse_object(const QByteArray& body) {
    Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    return json;
}

bool is_error_reply(const Json& reply) {
    return json_string(reply, "evt") == QStringLiteral("ERROR");
}

QString error_message(const Json& reply) {
    const auto data = reply.find("data");
    if (data != reply.end()) {
        const QString message = json_string(*data, "message");
        if (!message.isEmpty()) return message;
    }
    return QStringLiteral("error reply");
}

std::string text(const QString& value) {
    return value.toStdString();
}

} // namespace

DiscordRPC::DiscordRPC(Options options, QObject* parent) : QObject(parent), _options(std::move(options)) {
    if (!_options.server) _options.server = tavrin_server(QString());
    if (_options.pid == 0) _options.pid = QCoreApplication::applicationPid();
}

DiscordRPC::~DiscordRPC() {
    shutdown(QDeadlineTimer(2000), true);
    if (_thread) {
        // Every wait on the presence thread is sliced and ends at the abort flag: this returns.
        _thread->wait();
        delete _thread;
    }
}

void DiscordRPC::_log(const QString& line) const {
    if (_options.log) {
        _options.log(line);
        return;
    }
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

double DiscordRPC::_monotonic() const {
    if (_options.monotonic_s) return _options.monotonic_s();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Json DiscordRPC::_build_set_activity_payload(qint64 pid, const Json& activity) {
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    char nonce[64];
    std::snprintf(nonce, sizeof nonce, "%.20f", double(ms) / 1000.0);
    Json payload = Json::object();
    payload["cmd"] = "SET_ACTIVITY";
    payload["args"] = {{"pid", pid}, {"activity", activity}};
    payload["nonce"] = nonce;
    return payload;
}

// --- the interface thread ---

void DiscordRPC::connect() {
    if (_thread) return;
    _thread = QThread::create([this] { _run(); });
    _thread->setObjectName(QStringLiteral("TavrinPresence"));
    _thread->start();
}

void DiscordRPC::set_play(const QString& title, const QString& artists, const QString& cover_url,
                          std::optional<qint64> position_ms, std::optional<qint64> duration_ms) {
    Update update;
    update.kind = Update::Kind::Play;
    update.title = clean_track_title(title);
    update.artists = clean_artist_or_album(artists, QStringLiteral("Неизвестный исполнитель"));
    update.cover_url = cover_url.trimmed();
    _last_shown = {update.title, update.artists};
    _last_cover = update.cover_url;
    const qint64 position = position_ms.value_or(0);
    const qint64 duration = duration_ms.value_or(0);
    if (duration > 0) {
        const qint64 now = _options.unix_time_s ? _options.unix_time_s() : QDateTime::currentSecsSinceEpoch();
        const qint64 dur = std::max<qint64>(1, duration / 1000);
        const qint64 pos = std::min(std::max<qint64>(0, position / 1000), dur);
        update.times = std::make_pair(now - pos, now + (dur - pos));
    }
    _post(std::move(update));
}

void DiscordRPC::set_pause() {
    if (!_last_shown) return;
    Update update;
    update.kind = Update::Kind::Pause;
    update.title = _last_shown->first;
    update.artists = _last_shown->second;
    update.cover_url = _last_cover;
    _post(std::move(update));
}

void DiscordRPC::clear() {
    _post(Update{});
}

void DiscordRPC::_post(Update update) {
    {
        std::lock_guard lock(_lock);
        if (_stop) return;
        _pending = std::move(update);
    }
    _wake.notify_all();
}

void DiscordRPC::disconnect(bool clear_first) {
    {
        std::lock_guard lock(_lock);
        if (!_stop) _clear_on_stop = clear_first;
        _stop = true;
    }
    _abort = true;
    _wake.notify_all();
    if (!_thread) QMetaObject::invokeMethod(this, &DiscordRPC::stopped, Qt::QueuedConnection);
}

void DiscordRPC::shutdown(QDeadlineTimer deadline, bool clear_first) {
    disconnect(clear_first);
    if (_thread) _thread->wait(deadline);
}

// --- the presence thread ---

bool DiscordRPC::_open() {
    const QStringList paths = _options.ipc_paths.isEmpty() ? ipc_candidate_paths() : _options.ipc_paths;
    if (_options.client_id.trimmed().isEmpty()) {
        _last_error = QStringLiteral("no Discord application id is configured");
        return false;
    }
    return _ipc->open(paths, _options.client_id.trimmed(), _options.handshake_ms, &_last_error);
}

void DiscordRPC::_run() {
    // Nothing that goes wrong while the presence starts may leave this thread: the attempt ends
    // as a failed connection, and the window turns the option off as for an absent Discord.
    bool ok = false;
    try {
        _ipc = std::make_unique<IpcConnection>(&_abort);
        CoverProxy::Options proxy_options;
        proxy_options.server_url = _options.server->base_url();
        _proxy = std::make_unique<CoverProxy>(proxy_options);

        ok = _open();
        _log(ok ? QStringLiteral("[RPC] Discord подключен")
                : QStringLiteral("[RPC] Не удалось подключиться: ") + _last_error);
    } catch (const std::exception& e) {
        ok = false;
        _log(QStringLiteral("[RPC] init error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        ok = false;
        _log(QStringLiteral("[RPC] init error: unknown error"));
    }
    _connected = ok;
    QMetaObject::invokeMethod(
        this, [this, ok] { emit connect_finished(ok); }, Qt::QueuedConnection);

    int backoff = _options.reconnect_min_ms;
    QDeadlineTimer retry_at;
    std::optional<Update> last;
    bool clear_on_stop = false;
    while (ok) {
        std::optional<Update> job;
        {
            std::unique_lock lock(_lock);
            const bool open = _ipc->is_open();
            const qint64 wait_ms =
                open ? _options.idle_poll_ms : std::max<qint64>(0, retry_at.remainingTime());
            _wake.wait_for(lock, std::chrono::milliseconds(wait_ms),
                           [&] { return _stop || (open && _pending.has_value()); });
            if (_stop) {
                clear_on_stop = _clear_on_stop;
                break;
            }
            if (open && _pending) {
                job = std::move(_pending);
                _pending.reset();
            }
        }
        if (!_ipc->is_open()) {
            if (!retry_at.hasExpired()) continue;
            if (_open()) {
                _connected = true;
                backoff = _options.reconnect_min_ms;
                _log(QStringLiteral("[RPC] Discord подключен"));
                std::lock_guard lock(_lock);
                if (!_pending && last) _pending = last;
            } else {
                retry_at = QDeadlineTimer(backoff);
                backoff = std::min(backoff * 2, _options.reconnect_max_ms);
            }
            continue;
        }
        if (!job) {
            if (!_ipc->poll()) _lost(), retry_at = QDeadlineTimer(0);
            continue;
        }
        const bool sent = _process(*job);
        if (sent) last = *job;
        if (!_ipc->is_open()) {
            _lost();
            // Sent again once Discord is back, unless something newer comes first.
            std::lock_guard lock(_lock);
            if (!_pending) _pending = job;
            retry_at = QDeadlineTimer(backoff);
        }
    }

    if (_ipc) {
        if (clear_on_stop && _ipc->is_open()) _send_clear(QDeadlineTimer(CLEAR_ON_STOP_MS), false);
        _ipc->close();
    }
    _connected = false;
    if (_proxy) _proxy->stop();
    _external_images.clear();
    _external_image_failures.clear();
    QMetaObject::invokeMethod(this, &DiscordRPC::stopped, Qt::QueuedConnection);
}

void DiscordRPC::_lost() {
    _connected = false;
    _log(QStringLiteral("[RPC] Соединение с Discord потеряно (%1), переподключение в фоне")
             .arg(_ipc->error()));
}

bool DiscordRPC::_process(const Update& update) {
    if (update.kind == Update::Kind::Clear) {
        _send_clear(QDeadlineTimer(_options.reply_ms), true);
        return true;
    }
    const QString large_image = _large_image_for_cover(update.cover_url);
    {
        // A newer state replaces this one before it goes out.
        std::lock_guard lock(_lock);
        if (_pending || _stop) return false;
    }
    Json activity = Json::object();
    activity["name"] = "Tavrin";
    activity["type"] = LISTENING;
    activity["details"] = text(update.title);
    activity["state"] = text(update.artists);
    activity["assets"] = {{"large_image", text(large_image)}};
    activity["instance"] = true;
    if (update.times)
        activity["timestamps"] = {{"start", update.times->first}, {"end", update.times->second}};
    _safe_update(_build_set_activity_payload(_options.pid, activity));
    return true;
}

void DiscordRPC::_send_clear(QDeadlineTimer deadline, bool interruptible) {
    Json payload = _build_set_activity_payload(_options.pid, nullptr);
    payload["args"].erase("activity");
    Failure failure;
    if (_exchange(payload, deadline, interruptible, &failure) ||
        failure.kind != QStringLiteral("ConnectionError"))
        _log(QStringLiteral("[RPC] Очищен"));
}

bool DiscordRPC::_exchange(const Json& payload, QDeadlineTimer deadline, bool interruptible,
                           Failure* failure) {
    const QString nonce = json_string(payload, "nonce");
    if (!_ipc->send(Opcode::Frame, QByteArray::fromStdString(payload.dump()))) {
        *failure = {QStringLiteral("ConnectionError"), _ipc->error()};
        return false;
    }
    while (true) {
        const auto frame = _ipc->read(deadline, interruptible);
        if (!frame) break;
        const auto reply = parse_object(frame->body);
        // Events and replies to other requests are not ours.
        if (!reply || json_string(*reply, "nonce") != nonce) continue;
        if (is_error_reply(*reply)) {
            *failure = {QStringLiteral("ServerError"), error_message(*reply)};
            return false;
        }
        return true;
    }
    if (!_ipc->is_open())
        *failure = {QStringLiteral("ConnectionError"), _ipc->error()};
    else
        *failure = {QStringLiteral("TimeoutError"), QStringLiteral("no reply from Discord")};
    return false;
}

void DiscordRPC::_print_payload_summary(const Json& activity) {
    const auto length = [&](const Json& object, const char* key, bool bytes) -> QString {
        if (!object.is_object()) return QStringLiteral("null");
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return QStringLiteral("null");
        const QString value = QString::fromStdString(it->get<std::string>());
        return QString::number(bytes ? value.toUtf8().size() : code_points(value));
    };
    const auto type = activity.is_object() ? activity.find("type") : activity.end();
    const QString type_text = activity.is_object() && type != activity.end() && !type->is_null()
                                  ? QString::fromStdString(type->dump())
                                  : QStringLiteral("null");
    const Json assets = activity.is_object() ? activity.value("assets", Json::object()) : Json::object();
    _log(QStringLiteral("[RPC] Payload summary: type=%1 details_len=%2 state_len=%3 large_image_len=%4 "
                        "large_image_bytes=%5")
             .arg(type_text, length(activity, "details", false), length(activity, "state", false),
                  length(assets, "large_image", false), length(assets, "large_image", true)));
    QString large = json_string(assets, "large_image");
    if (large.isEmpty()) return;
    // A cover link never shows a user name or password in the log.
    if (has_userinfo(large)) large = QStringLiteral("<link with credentials>");
    const QList<uint> points = large.toUcs4().mid(0, SAMPLE_CHARS);
    QString sample = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
    sample.replace(u'\n', QStringLiteral("\\n")).replace(u'\r', QStringLiteral("\\r"));
    _log(QStringLiteral("[RPC] large_image sample: ") + sample);
}

void DiscordRPC::_safe_update(const Json& payload) {
    if (!_ipc->is_open()) return;
    Failure failure;
    if (_exchange(payload, QDeadlineTimer(_options.reply_ms), true, &failure)) return;
    _log(QStringLiteral("[RPC] Ошибка обновления: ") + failure.text());
    const Json activity = payload["args"].value("activity", Json::object());
    _print_payload_summary(activity);
    if (failure.message.trimmed().toLower() != QStringLiteral("unknown error")) return;

    // Discord refuses some activities without saying why: the same values once more in the
    // plainest form, then with the application's own picture.
    const Json assets = activity.value("assets", Json::object());
    QString large = json_string(assets, "large_image");
    if (is_http_url(large)) {
        if (const auto short_url = rpc_short_cover_url(large, _options.server->base_url()))
            if (const auto clean = sanitize_cover_url_for_rpc(*short_url)) large = *clean;
    }
    const auto plain = [&](const QString& image) {
        Json simple = Json::object();
        simple["state"] = activity.value("state", Json());
        simple["details"] = activity.value("details", Json());
        const Json times = activity.value("timestamps", Json::object());
        if (times.contains("start") || times.contains("end")) {
            Json t = Json::object();
            if (times.contains("start")) t["start"] = times["start"];
            if (times.contains("end")) t["end"] = times["end"];
            simple["timestamps"] = t;
        }
        simple["assets"] = {{"large_image", text(image)}};
        simple["instance"] = activity.value("instance", true);
        return _build_set_activity_payload(_options.pid, simple);
    };
    Failure second;
    if (_exchange(plain(large), QDeadlineTimer(_options.reply_ms), true, &second)) return;
    _log(QStringLiteral("[RPC] Fallback тоже не сработал: ") + second.text());
    Failure ignored;
    _exchange(plain(QString::fromLatin1(LOGO_ASSET)), QDeadlineTimer(_options.reply_ms), true, &ignored);
}

std::optional<Json> DiscordRPC::_rpc_request(const QString& command, const Json& arguments,
                                             double timeout_s) {
    if (!_ipc || !_ipc->is_open()) return std::nullopt;
    Json payload = Json::object();
    payload["cmd"] = text(command);
    payload["args"] = arguments.is_object() ? arguments : Json::object();
    payload["nonce"] = text(QUuid::createUuid().toString(QUuid::Id128));
    const QString nonce = json_string(payload, "nonce");
    if (!_ipc->send(Opcode::Frame, QByteArray::fromStdString(payload.dump()))) return std::nullopt;
    const QDeadlineTimer deadline(qint64(std::max(0.2, timeout_s) * 1000));
    while (true) {
        const auto frame = _ipc->read(deadline);
        if (!frame) return std::nullopt;
        auto reply = parse_object(frame->body);
        // Only the reply to this request counts: events, and late replies to earlier requests,
        // would otherwise pass for it.
        if (!reply || json_string(*reply, "nonce") != nonce) continue;
        if (is_error_reply(*reply)) return std::nullopt;
        return reply;
    }
}

QString DiscordRPC::_large_image_for_cover(const QString& cover_url) {
    const QString value = cover_url.trimmed();
    if (value.isEmpty()) return QString::fromLatin1(LOGO_ASSET);
    if (!is_http_url(value) && !value.startsWith(u'/')) return value; // an asset key
    const QString candidate = value.startsWith(u'/') ? _options.server->media_url(value) : value;
    // A Subsonic server's addresses carry the account's credentials: Discord only ever gets the
    // local proxy's address for them, or the application's picture.
    if (_options.server->kind() == ServerKind::subsonic) {
        if (const auto fetch_link = _cover_url_for_discord_fetch(candidate))
            if (const auto key = _get_external_image_key(*fetch_link)) return *key;
        return QString::fromLatin1(LOGO_ASSET);
    }
    std::optional<QString> short_link;
    if (const auto short_url = rpc_short_cover_url(candidate, _options.server->base_url()))
        short_link = sanitize_cover_url_for_rpc(*short_url);
    const auto direct_link = sanitize_cover_url_for_rpc(candidate);
    const auto fetch_link = _cover_url_for_discord_fetch(candidate);
    for (const auto& link : {short_link, direct_link, fetch_link}) {
        if (!link) continue;
        if (const auto key = _get_external_image_key(*link)) return *key;
    }
    if (short_link) return *short_link;
    if (direct_link) return *direct_link;
    if (fetch_link)
        if (const auto clean = sanitize_cover_url_for_rpc(*fetch_link)) return *clean;
    return QString::fromLatin1(LOGO_ASSET);
}

std::optional<QString> DiscordRPC::_cover_url_for_discord_fetch(const QString& url) {
    const QString value = url.trimmed();
    if (value.isEmpty() || !is_http_url(value) || has_userinfo(value)) return std::nullopt;
    if (fits_image_limit(value)) return value;
    if (!_ensure_cover_proxy()) return std::nullopt;
    return _proxy->link_for(value);
}

std::optional<int> DiscordRPC::_ensure_cover_proxy() {
    return _proxy ? _proxy->ensure_started() : std::nullopt;
}

std::optional<QString> DiscordRPC::_get_external_image_key(const QString& url) {
    const QString value = url.trimmed();
    if (value.isEmpty()) return std::nullopt;
    if (const auto cached = _external_images.find(value); cached != _external_images.end())
        return cached->second;
    if (const auto failed = _external_image_failures.find(value); failed != _external_image_failures.end()) {
        if (_monotonic() - failed->second < _options.external_image_fail_ttl_s) return std::nullopt;
    }
    const auto reply = _rpc_request(QStringLiteral("GET_IMAGE"), {{"type", 1}, {"url", text(value)}},
                                    _options.image_reply_s);
    if (reply) {
        const QString image = json_string(reply->value("data", Json::object()), "image");
        if (!image.isEmpty() && code_points(image) <= MAX_IMAGE_VALUE) {
            _external_images[value] = image;
            _external_image_failures.erase(value);
            return image;
        }
    }
    // A request cut short by a lost connection or the way out says nothing about the image.
    if (_ipc->is_open() && !_abort.load()) _external_image_failures[value] = _monotonic();
    return std::nullopt;
}

} // namespace tavrin
