// server-load: the reference server under many clients at once, over loopback.
//
// - stream_under_slowloris_ms: the time to the first byte of a stream's answer while 1000
//   connections are open and silent and 200 more trickle a request head, a byte a second each.
// - opened_and_dropped_per_s: 10 000 connections opened and dropped at once (half of them reset),
//   after which a stream must still be answered.
// - parallel_streams_mb_per_s, cover_p99_ms, signins_per_s, server_peak_rss_mb: 200 listeners
//   each streaming whole tracks, one after another (over one kept-alive connection, with reads of
//   64 KiB as a player's HTTP source makes), while 50 clients fetch covers and 20 sign in,
//   for a fixed time; the streams' bytes a second, the 99th percentile of a cover's answer time,
//   the sign-ins answered a second and the server's peak resident memory.
//
// With --stores: the stores under load, on SQLite (one server) and on PostgreSQL (one server, and
// two on one database, the clients spread over both): signins_per_s (20 clients checking a
// password), player_saves_per_s (20 clients each saving its own record) and
// library_answer_200000_ms (a 200 000-track library.json answered gzip-compressed, as the client
// asks for it; each server reads the file itself). PostgreSQL is a private cluster started for
// the run, as the tests start it.
//
// The music folder (random bytes under audio names, small pictures as covers, a library.json
// naming them) is kept in the bench data folder and reused by later runs.

#include "measure.h"
#include "synth_library.h"

#include "support/postgres_server.h"
#include "support/server_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {
using clock_type = std::chrono::steady_clock;

constexpr int TRACKS = 20;
constexpr int TRACK_BYTES = 4 * 1024 * 1024;
constexpr int COVER_BYTES = 40 * 1024;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

std::string track_path(int i) {
    return "/stream/Load/Album%20" + std::to_string(i % 10) + "/" + std::to_string(i) + ".mp3";
}
std::string cover_path(int i) {
    return "/cover/Load/Album%20" + std::to_string(i % 10) + "/cover.jpg";
}

// Makes (or reuses) the music folder. Empty on failure.
QString ensure_music_folder() {
    const QString dir = QString::fromStdString((tavrin::bench::bench_data_dir() / "load_music").string());
    const QString done = dir + "/.complete";
    if (QFile::exists(done)) return dir;
    QDir(dir).removeRecursively();
    std::mt19937 random(7);
    std::string bytes(TRACK_BYTES, '\0');
    nlohmann::json tracks = nlohmann::json::array();
    for (int i = 0; i < TRACKS; ++i) {
        for (auto& b : bytes)
            b = char(random());
        const QString album = QStringLiteral("%1/Load/Album %2").arg(dir).arg(i % 10);
        QDir().mkpath(album);
        std::ofstream(QStringLiteral("%1/%2.mp3").arg(album).arg(i).toStdString(), std::ios::binary)
            .write(bytes.data(), TRACK_BYTES);
        if (i < 10)
            std::ofstream((album + "/cover.jpg").toStdString(), std::ios::binary)
                .write(bytes.data(), COVER_BYTES);
        tracks.push_back({{"title", "Track " + std::to_string(i)}, {"url", track_path(i)}});
    }
    const nlohmann::json library = nlohmann::json::array(
        {{{"artist", "Load"},
          {"albums",
           nlohmann::json::array({{{"title", "Album"}, {"cover", cover_path(0)}, {"tracks", tracks}}})}}});
    std::ofstream((dir + "/library.json").toStdString()) << library.dump();
    QFile marker(done);
    if (!marker.open(QIODevice::WriteOnly)) return {};
    return dir;
}

void raise_file_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Milliseconds from connecting to the first byte of the answer; -1 on failure.
double first_byte_ms(int port, const std::string& path) {
    const auto start = clock_type::now();
    const int fd = connect_loopback(port);
    if (fd < 0) return -1;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    double ms = -1;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 30000) > 0 && ::recv(fd, &byte, 1, 0) == 1 && byte == 'H') ms = ms_since(start);
    }
    ::close(fd);
    return ms;
}

// A listener: streams whole tracks one after another over one kept-alive connection, as a
// player's HTTP source does, with reads of 64 KiB (the HTTP library's client reads 4 KiB at a
// time, which at these rates spends much of the processor on the measuring side). Counts the
// failed tracks; a new connection is made after one.
void listen_to_tracks(int port, int first, const std::atomic<bool>& stop,
                      std::atomic<unsigned long long>& streamed, std::atomic<size_t>& failures) {
    std::vector<char> buffer(64 * 1024);
    int fd = -1;
    for (int n = first; !stop; ++n) {
        if (fd < 0) fd = connect_loopback(port);
        if (fd < 0) {
            ++failures;
            continue;
        }
        const std::string request = "GET " + track_path(n % TRACKS) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
        std::string head;
        size_t body = 0, expected = SIZE_MAX;
        while (ok && !stop && body < expected) {
            pollfd p{fd, POLLIN, 0};
            const ssize_t n_read =
                ::poll(&p, 1, 60000) > 0 ? ::recv(fd, buffer.data(), buffer.size(), 0) : -1;
            if (n_read <= 0) {
                ok = false;
                break;
            }
            if (expected != SIZE_MAX) {
                body += size_t(n_read);
                streamed += size_t(n_read);
                continue;
            }
            head.append(buffer.data(), size_t(n_read));
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const size_t length = head.find("Content-Length: ");
            ok = head.rfind("HTTP/1.1 200", 0) == 0 && length != std::string::npos && length < end;
            expected = ok ? std::strtoull(head.c_str() + length + 16, nullptr, 10) : 0;
            body = head.size() - end - 4;
            streamed += body;
        }
        if (stop) break;
        if (!ok || body != expected) ++failures;
        if (!ok || body != expected || head.find("Connection: close") != std::string::npos) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
}

bool slowloris(const QString& music, int runs, std::vector<double>& samples) {
    tavrin::test::ServerProcess server(
        music, {}, {"--max-connections", "20000", "--max-connections-per-address", "20000"});
    if (!server.start()) {
        std::cerr << "server-load: " << server.error().toStdString() << "\n";
        return false;
    }
    const int port = server.port();
    for (int r = 0; r < runs; ++r) {
        std::vector<int> idle, slow;
        for (int i = 0; i < 1000; ++i)
            if (const int fd = connect_loopback(port); fd >= 0) idle.push_back(fd);
        for (int i = 0; i < 200; ++i)
            if (const int fd = connect_loopback(port); fd >= 0) slow.push_back(fd);
        if (idle.size() < 1000 || slow.size() < 200) {
            std::cerr << "server-load: could not open the idle and slow connections\n";
            return false;
        }
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            const std::string head = "GET /music/library HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (size_t at = 0; !done; ++at) {
                const char byte = at < head.size() ? head[at] : 'x';
                for (const int fd : slow)
                    ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                for (int tick = 0; tick < 20 && !done; ++tick)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        // Within the server's idle time-out (5 s), while every one of them is still open.
        for (int i = 0; i < 10; ++i) {
            const double ms = first_byte_ms(port, track_path(i));
            if (ms < 0) {
                std::cerr << "server-load: a stream was not answered under slow clients\n";
                done = true;
                trickle.join();
                return false;
            }
            samples.push_back(ms);
        }
        done = true;
        trickle.join();
        for (const int fd : idle)
            ::close(fd);
        for (const int fd : slow)
            ::close(fd);
    }
    server.stop();
    return true;
}

// Opens and drops 10 000 connections (half closed plainly, half reset), then checks that a
// stream is still answered. Connections a second; -1 on failure.
double open_and_drop(const QString& music) {
    tavrin::test::ServerProcess server(music);
    if (!server.start()) return -1;
    constexpr int COUNT = 10000;
    const auto start = clock_type::now();
    for (int i = 0; i < COUNT; ++i) {
        const int fd = connect_loopback(server.port());
        if (fd < 0) return -1;
        if (i % 2) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(fd);
    }
    const double per_second = COUNT / (ms_since(start) / 1000);
    const bool served = first_byte_ms(server.port(), track_path(0)) >= 0;
    server.stop();
    return served ? per_second : -1;
}

struct LoadFigures {
    double stream_mb_per_s = 0;
    double cover_p99_ms = 0;
    double signins_per_s = 0;
    double peak_rss_mb = 0;
    size_t covers = 0, cover_failures = 0, stream_failures = 0;
};

bool parallel_load(const QString& music, std::chrono::seconds duration, LoadFigures& out) {
    // Every client comes from 127.0.0.1 here: the cap per address is raised above their number.
    tavrin::test::ServerProcess server(
        music, {}, {"--registrations-per-hour", "100", "--max-connections-per-address", "1000"});
    if (!server.start()) {
        std::cerr << "server-load: " << server.error().toStdString() << "\n";
        return false;
    }
    const int port = server.port();
    const nlohmann::json credentials = {{"login", "loaduser"}, {"password", "load-password"}};
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30);
        const auto r = c.Post("/auth/register", credentials.dump(), "application/json");
        if (!r || (r->status != 200 && r->status != 409)) return false;
        for (int i = 0; i < 10; ++i) // covers cached by the system before the clock starts
            c.Get(cover_path(i));
    }

    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> streamed{0};
    std::atomic<size_t> signins{0}, stream_failures{0}, cover_failures{0};
    std::vector<std::vector<double>> cover_times(50);
    std::vector<std::thread> threads;
    for (int i = 0; i < 200; ++i)
        threads.emplace_back([&, i] {
            // The listeners stand for other machines: here they share the processor with the
            // server, so they take the lowest priority and leave it to the server's threads.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            ::pthread_setname_np(::pthread_self(), "load-listener"); // for perf and top -H
            listen_to_tracks(port, i, stop, streamed, stream_failures);
        });
    for (int i = 0; i < 50; ++i)
        threads.emplace_back([&, i] {
            ::pthread_setname_np(::pthread_self(), "load-cover");
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(60);
            for (int n = i; !stop; ++n) {
                const auto start = clock_type::now();
                const auto r = c.Get(cover_path(n % 10));
                if (r && r->status == 200 && r->body.size() == COVER_BYTES)
                    cover_times[size_t(i)].push_back(ms_since(start));
                else if (!stop)
                    ++cover_failures;
            }
        });
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&] {
            ::pthread_setname_np(::pthread_self(), "load-signin");
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(60);
            while (!stop) {
                const auto r = c.Post("/auth/verify", credentials.dump(), "application/json");
                if (r && r->status == 200 && !stop) ++signins;
            }
        });
    std::this_thread::sleep_for(duration);
    stop = true;
    const double seconds = double(duration.count());
    for (auto& t : threads)
        t.join();

    std::vector<double> all;
    for (const auto& times : cover_times)
        all.insert(all.end(), times.begin(), times.end());
    std::sort(all.begin(), all.end());
    out.covers = all.size();
    out.cover_p99_ms = all.empty() ? 0 : all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
    out.stream_mb_per_s = double(streamed.load()) / seconds / 1e6;
    out.signins_per_s = double(signins.load()) / seconds;
    out.peak_rss_mb =
        double(tavrin::measure::proc_status_kb(std::to_string(server.pid()), "VmHWM:")) / 1024.0;
    out.cover_failures = cover_failures;
    out.stream_failures = stream_failures;
    server.stop();
    return true;
}

struct StoreFigures {
    double signins_per_s = 0, saves_per_s = 0, library_ms = 0;
};

// Runs `clients` threads for `duration`, each calling `request(thread, client)` in a loop; the
// number answered 200 a second.
double requests_per_s(const std::vector<int>& ports, int clients, std::chrono::seconds duration,
                      const std::function<bool(int, httplib::Client&)>& request) {
    std::atomic<bool> stop{false};
    std::atomic<size_t> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", ports[size_t(i) % ports.size()]);
            c.set_read_timeout(60);
            while (!stop)
                if (request(i, c) && !stop) ++done;
        });
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& t : threads)
        t.join();
    return double(done.load()) / double(duration.count());
}

bool store_load(const QString& music, const QString& database, int servers, std::chrono::seconds duration,
                StoreFigures& out) {
    QStringList args = {"--registrations-per-hour", "100000", "--max-connections-per-address", "1000",
                        "--address-failures",       "1000000"};
    if (!database.isEmpty()) args << "--database" << database;
    std::vector<std::unique_ptr<tavrin::test::ServerProcess>> processes;
    std::vector<int> ports;
    for (int i = 0; i < servers; ++i) {
        processes.push_back(std::make_unique<tavrin::test::ServerProcess>(music, QString(), args));
        if (!processes.back()->start()) {
            std::cerr << "server-load: " << processes.back()->error().toStdString() << "\n";
            return false;
        }
        ports.push_back(processes.back()->port());
    }
    constexpr int CLIENTS = 20;
    {
        httplib::Client c("127.0.0.1", ports.front());
        c.set_read_timeout(60);
        for (int i = 0; i < CLIENTS; ++i) {
            const nlohmann::json body = {{"login", "store" + std::to_string(i)},
                                         {"password", "load-password"}};
            const auto r = c.Post("/auth/register", body.dump(), "application/json");
            if (!r || (r->status != 200 && r->status != 409)) return false;
        }
    }
    const auto credentials = [](int i) {
        return nlohmann::json{{"login", "store" + std::to_string(i)}, {"password", "load-password"}};
    };
    out.signins_per_s = requests_per_s(ports, CLIENTS, duration, [&](int i, httplib::Client& c) {
        const auto r = c.Post("/auth/verify", credentials(i).dump(), "application/json");
        return r && r->status == 200;
    });
    out.saves_per_s = requests_per_s(ports, CLIENTS, duration, [&](int i, httplib::Client& c) {
        nlohmann::json body = credentials(i);
        body["app_settings"] = {{"volume", i}, {"theme", "dark"}};
        const auto r = c.Post("/player/save", body.dump(), "application/json");
        return r && r->status == 200;
    });
    // The library: the median of five answers from each server, after a first that reads it.
    std::vector<double> times;
    for (const int port : ports) {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120);
        const httplib::Headers gzip = {{"Accept-Encoding", "gzip"}};
        for (int i = 0; i < 6; ++i) {
            const auto start = clock_type::now();
            const auto r = c.Get("/music/library", gzip);
            if (!r || r->status != 200 || r->body.size() < 1000) return false;
            if (i > 0) times.push_back(ms_since(start));
        }
    }
    std::sort(times.begin(), times.end());
    out.library_ms = times[times.size() / 2];
    return true;
}

int run_stores(int seconds) {
    const auto library = tavrin::bench::ensure_synthetic_library(200000);
    const QString music = QString::fromStdString((tavrin::bench::bench_data_dir() / "stores_music").string());
    QDir().mkpath(music);
    QFile::remove(music + "/library.json");
    if (!QFile::copy(QString::fromStdString(library.string()), music + "/library.json")) {
        std::cerr << "server-load: cannot copy the synthetic library\n";
        return 1;
    }
    tavrin::test::PostgresServer pg;
    if (!tavrin::test::PostgresServer::available() || !pg.start()) {
        std::cerr << "server-load: PostgreSQL cannot be started: " << pg.error().toStdString() << "\n";
        return 1;
    }
    struct Setup {
        const char* name;
        bool postgres;
        int servers;
    };
    int n = 0;
    for (const Setup setup : {Setup{"sqlite, 1 server", false, 1}, Setup{"postgresql, 1 server", true, 1},
                              Setup{"postgresql, 2 servers", true, 2}}) {
        const QString database =
            setup.postgres ? pg.create_database(QStringLiteral("load%1").arg(++n)) : QString();
        StoreFigures f;
        if (!store_load(music, database, setup.servers, std::chrono::seconds(seconds), f)) {
            std::cerr << "server-load: the load on " << setup.name << " failed\n";
            return 1;
        }
        std::cout << setup.name << ":\n";
        tavrin::measure::print_figure("signins_per_s", {f.signins_per_s}, "1/s");
        tavrin::measure::print_figure("player_saves_per_s", {f.saves_per_s}, "1/s");
        tavrin::measure::print_figure("library_answer_200000_ms", {f.library_ms}, "ms");
    }
    return 0;
}

int run(const std::vector<std::string>& args) {
    int runs = 3, seconds = 8;
    bool stores = false;
    for (const auto& a : args)
        stores = stores || a == "--stores";
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--runs")
            runs = std::stoi(args[++i]);
        else if (args[i] == "--seconds")
            seconds = std::stoi(args[++i]);
    }
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    raise_file_limit();
    if (stores) return run_stores(seconds);
    const QString music = ensure_music_folder();
    if (music.isEmpty()) {
        std::cerr << "server-load: cannot make the music folder\n";
        return 1;
    }

    std::vector<double> first_byte;
    if (!slowloris(music, runs, first_byte)) return 1;
    tavrin::measure::print_figure("stream_under_slowloris_ms", first_byte, "ms");

    const double dropped = open_and_drop(music);
    if (dropped < 0) {
        std::cerr << "server-load: the server did not serve after connections were opened and dropped\n";
        return 1;
    }
    tavrin::measure::print_figure("opened_and_dropped_per_s", {dropped}, "1/s");

    std::vector<double> throughput, p99, signins, memory;
    for (int r = 0; r < runs; ++r) {
        LoadFigures f;
        if (!parallel_load(music, std::chrono::seconds(seconds), f)) {
            std::cerr << "server-load: the parallel load failed\n";
            return 1;
        }
        if (f.cover_failures || f.stream_failures)
            std::cerr << "server-load: " << f.cover_failures << " cover and " << f.stream_failures
                      << " stream requests failed\n";
        throughput.push_back(f.stream_mb_per_s);
        p99.push_back(f.cover_p99_ms);
        signins.push_back(f.signins_per_s);
        memory.push_back(f.peak_rss_mb);
    }
    tavrin::measure::print_figure("parallel_streams_mb_per_s", throughput, "MB/s");
    tavrin::measure::print_figure("cover_p99_ms", p99, "ms");
    tavrin::measure::print_figure("signins_per_s", signins, "1/s");
    tavrin::measure::print_figure("server_peak_rss_mb", memory, "MB");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("server-load",
                          "[--runs N] [--seconds N] [--stores]: a stream's first byte under 1000 idle and "
                          "200 slow connections; 200 parallel streams with 50 cover and 20 sign-in clients. "
                          "--stores: sign-ins, saves and a 200 000-track library on SQLite and on "
                          "PostgreSQL with one and two servers",
                          run);
