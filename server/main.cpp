// tavrin-server: serves a music folder, accounts and client updates to Tavrin clients.
//
//   tavrin-server --music-dir DIR --data-dir DIR [--database URL] [--bind ADDR] [--port N] [--releases-dir
//   DIR]
//                 [--login-lockout SECONDS] [--address-failures N] [--registrations-per-hour N]
//                 [--max-connections N] [--max-connections-per-address N] [--trust-proxy ADDR,...]
//                 [--request-threads N] [--stream-threads N]
//   tavrin-server migrate --from DATA_DIR --to postgresql://...
//   tavrin-server gen-key --out KEYFILE [--force]
//   tavrin-server app-password --data-dir DIR [--database URL] [--name NAME] LOGIN
//   tavrin-server sign-release --key KEYFILE --releases-dir DIR --platform P --version V FILE

#include "server/migration.h"
#include "server/releases.h"
#include "server/tavrin_server.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using tavrin::server::ServerConfig;
using tavrin::server::TavrinServer;

// Written to stdout for help and to stderr after a bad command line. run_server sets only the
// fields whose options appear, leaving every other field as ServerConfig starts it.
void print_usage(std::ostream& out) {
    out << "usage:\n"
           "  tavrin-server --music-dir DIR --data-dir DIR [--database postgresql://...]\n"
           "                [--bind ADDR] [--port N]\n"
           "                [--releases-dir DIR] [--login-lockout SECONDS]\n"
           "                [--address-failures N] [--registrations-per-hour N]\n"
           "                [--max-connections N] [--max-connections-per-address N]\n"
           "                [--trust-proxy ADDR[,ADDR...]] [--request-threads N] [--stream-threads N]\n"
           "      Serves the music folder (its library.json, or a scan of Artist/Album/NN - Title.ext),\n"
           "      accounts kept in DATA-DIR and client updates from the releases folder\n"
           "      (default DATA-DIR/releases). Binds 127.0.0.1:5050 unless told otherwise; port 0\n"
           "      lets the system pick one. Failed passwords lock a login after 5 within 15 minutes\n"
           "      (for --login-lockout seconds, doubling with each lock in a row) and a client address\n"
           "      after --address-failures (default 30); an address may create\n"
           "      --registrations-per-hour accounts (default 10). At most --max-connections\n"
           "      connections are open at once (default 4096), --max-connections-per-address from one\n"
           "      client address (default 256); others are answered 503. Requests from a\n"
           "      --trust-proxy address count, for the limits per address, as coming from the last\n"
           "      address of their X-Forwarded-For header. Requests are served by --request-threads\n"
           "      threads (default 32), the start of audio streams by --stream-threads more (default 64).\n"
           "      With --database postgresql://USER@HOST/DB the accounts, player data, listening history,\n"
           "      app passwords and login throttle live in that PostgreSQL database instead of\n"
           "      DATA-DIR/accounts.sqlite3, and any number of servers may share it.\n"
           "  tavrin-server app-password --data-dir DIR [--database URL] [--name NAME] LOGIN\n"
           "      Makes an app password for the account LOGIN, for players that speak the Subsonic\n"
           "      API (/rest/...), and prints it: it is shown this once.\n"
           "  tavrin-server migrate --from DATA-DIR --to postgresql://USER@HOST/DB\n"
           "      Copies the accounts, player data, listening history and app passwords of DATA-DIR\n"
           "      into that PostgreSQL database (in one transaction; rows there already are kept),\n"
           "      then compares every table on both sides by its rows and a checksum. Safe to run\n"
           "      again. Stop the server on DATA-DIR first.\n"
           "  tavrin-server gen-key --out KEYFILE [--force]\n"
           "      Creates an Ed25519 key pair for signing releases: KEYFILE (private, mode 0600)\n"
           "      and KEYFILE.pub (public, base64). Prints the public key.\n"
           "  tavrin-server sign-release --key KEYFILE --releases-dir DIR --platform P --version V FILE\n"
           "      Copies FILE into the releases folder, signs it and records it in releases.json.\n";
}

// Splits "--name value" pairs and plain arguments; false on a dangling option.
bool parse_options(int argc, char** argv, int first, const std::vector<std::string>& flags,
                   std::map<std::string, std::string>& options, std::vector<std::string>& positional) {
    // Starts at `first`: 2 after a subcommand name, 1 for the server, so the command word is never
    // read as an argument. A repeated option overwrites the earlier value in the map.
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // Anything starting with "--" is an option, a bare "--" included; check_known later
        // rejects names it does not know.
        if (arg.rfind("--", 0) == 0) {
            // Flags take no value and are stored as "1"; callers test them only with count.
            if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
                options[arg] = "1";
                continue;
            }
            // "--name=value" is split at the first '=', so the value may hold more:
            // "--database=a=b" gives "--database" → "a=b".
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                options[arg.substr(0, eq)] = arg.substr(eq + 1);
                continue;
            }
            // An option other than a flag as the last argument has no value to take.
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << arg << "\n";
                return false;
            }
            // The next argument is taken whole even if it starts with "--": "--bind --port" sets
            // --bind to "--port".
            options[arg] = argv[++i];
        } else {
            positional.push_back(arg);
        }
    }
    return true;
}

// Rejects at the first option not in `known`, in the map's sorted order, and names it. Flags count
// as options, so each command's list must include its flags too, as gen-key does with --force.
bool check_known(const std::map<std::string, std::string>& options, const std::vector<std::string>& known) {
    for (const auto& [name, value] : options)
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::cerr << "unknown option " << name << "\n";
            return false;
        }
    return true;
}

// The whole text must parse: the end check rejects "50x", from_chars refuses a leading '+' or
// space, and values beyond int give an error code. "-1" does parse and then fails the min test.
std::optional<int> to_int(const std::string& text, int min, int max) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// Reads the counts given (each 1 to 1000000) into their targets; false, with a line, on a bad one.
template <typename T>
bool read_counts(const std::map<std::string, std::string>& options,
                 std::initializer_list<std::pair<const char*, T*>> counts) {
    // Stops at the first bad count with earlier targets already written; the caller then returns
    // 2, so the partly filled config is never used.
    for (const auto& [name, target] : counts) {
        if (!options.count(name)) continue;
        const auto value = to_int(options.at(name), 1, 1000000);
        if (!value) {
            std::cerr << name << " must be a number from 1 to 1000000\n";
            return false;
        }
        *target = static_cast<T>(*value);
    }
    return true;
}

// Checks each option into a ServerConfig, fits the connection cap to the open-file limit, blocks
// the stop signals, binds, then serves until stopped. Returns 2 for bad arguments, 1 when binding
// or serving fails, 0 after a clean stop.
int run_server(const std::map<std::string, std::string>& options) {
    if (!options.count("--music-dir") || !options.count("--data-dir")) {
        std::cerr << "--music-dir and --data-dir are required\n";
        print_usage(std::cerr);
        return 2;
    }
    ServerConfig config;
    config.music_dir = options.at("--music-dir");
    config.data_dir = options.at("--data-dir");
    if (options.count("--database")) config.database = options.at("--database");
    if (options.count("--releases-dir")) config.releases_dir = options.at("--releases-dir");
    if (options.count("--bind")) config.bind_address = options.at("--bind");
    // 0 is accepted: the system picks the port, and the one bind returns is what gets printed.
    if (options.count("--port")) {
        const auto port = to_int(options.at("--port"), 0, 65535);
        if (!port) {
            std::cerr << "--port must be a number from 0 to 65535\n";
            return 2;
        }
        config.port = *port;
    }
    if (options.count("--login-lockout")) {
        const auto seconds = to_int(options.at("--login-lockout"), 1, 24 * 3600);
        if (!seconds) {
            std::cerr << "--login-lockout must be a number of seconds from 1 to 86400\n";
            return 2;
        }
        config.lockout = std::chrono::seconds(*seconds);
    }
    // Two calls because the targets differ in type. The || stops at the first failure, so the
    // second list is not read after a bad count in the first.
    if (!read_counts<int>(options, {{"--address-failures", &config.max_address_failures},
                                    {"--registrations-per-hour", &config.registrations_per_hour}}) ||
        !read_counts<size_t>(options,
                             {{"--max-connections", &config.limits.max_connections},
                              {"--max-connections-per-address", &config.limits.max_connections_per_address},
                              {"--request-threads", &config.limits.threads},
                              {"--stream-threads", &config.limits.stream_threads}}))
        return 2;
    if (options.count("--trust-proxy")) {
        std::string_view list = options.at("--trust-proxy");
        while (!list.empty()) {
            // find gives npos on the last piece; the min turns it into the rest of the list.
            const size_t comma = std::min(list.find(','), list.size());
            std::string address(list.substr(0, comma));
            // An in6_addr is large enough to receive either an IPv4 or an IPv6 address, so one
            // buffer serves both tries.
            in6_addr parsed{};
            if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 &&
                ::inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
                std::cerr << "--trust-proxy takes IP addresses separated by commas\n";
                return 2;
            }
            config.trusted_proxies.push_back(std::move(address));
            // The min keeps remove_prefix within the view when the last piece had no comma after
            // it.
            list.remove_prefix(std::min(comma + 1, list.size()));
        }
    }
    // Every open connection takes a file descriptor: the soft limit (often 1024) is raised to
    // the hard one, and the total cap kept below what remains for files and the database.
    rlimit files{};
    // The result of setrlimit is not checked; the second getrlimit reads whatever limit is
    // actually in force.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
        const size_t reserve = 256;
        // With 1024 open files and a cap of 4096, 4096 + 256 > 1024 and 1024 > 512, so the cap
        // becomes 768. With 300 files, 300 ≤ 512, so it becomes 150, keeping half for everything
        // else.
        if (files.rlim_cur != RLIM_INFINITY && config.limits.max_connections + reserve > files.rlim_cur) {
            config.limits.max_connections =
                files.rlim_cur > 2 * reserve ? files.rlim_cur - reserve : files.rlim_cur / 2;
            std::cerr << "tavrin-server: at most " << config.limits.max_connections
                      << " connections (the limit of open files is " << files.rlim_cur << ")" << std::endl;
        }
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread,
    // the request threads included, inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Must come before the server is built, so that every thread it creates starts with these
    // signals blocked. sigtimedwait below sees only blocked signals; unblocked, these would take
    // their default action and end the process.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    TavrinServer server(config);
    std::string error;
    // A negative port means failure, with the reason written into `error`.
    const int port = server.bind(error);
    if (port < 0) {
        std::cerr << "tavrin-server: " << error << std::endl;
        return 1;
    }

    std::atomic<bool> finished{false};
    // Wakes every 200 ms to check `finished`, so when serve returns for another reason it exits
    // within one tick instead of waiting for a signal. After one signal it stops the server and
    // returns; later ones stay blocked and pending.
    std::thread signal_watcher([&] {
        const timespec tick{0, 200 * 1000 * 1000};
        while (!finished.load()) {
            // sigtimedwait gives the signal number, always positive, or -1 on time-out or
            // interruption, which only loops again.
            if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
                server.stop();
                return;
            }
        }
    });

    const std::string& address = server.bind_address();
    const std::string shown = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    std::cout << "listening on http://" << shown << ":" << port << std::endl;

    // Blocks until the server stops. The watcher is then told to finish and joined before `server`
    // and `finished` go out of scope, since its lambda holds references to both.
    const bool served = server.serve();
    finished.store(true);
    signal_watcher.join();
    return served ? 0 : 1;
}

} // namespace

// Dispatches on the first argument: help, four subcommands that each parse from argv[2] with their
// own known options, and anything else, no argument included, as the server parsed from argv[1].
int main(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    // With no arguments the command is empty and falls through to the server, which then lacks
    // --music-dir and --data-dir and answers with the usage and 2.
    const std::string command = argc > 1 ? argv[1] : "";
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;

    if (command == "--help" || command == "-h" || command == "help") {
        print_usage(std::cout);
        return 0;
    }
    if (command == "gen-key") {
        // --force is the only flag; --out is required and no plain argument is allowed.
        if (!parse_options(argc, argv, 2, {"--force"}, options, positional) ||
            !check_known(options, {"--out", "--force"}) || !options.count("--out") || !positional.empty()) {
            print_usage(std::cerr);
            return 2;
        }
        return tavrin::server::gen_key_command(options.at("--out"), options.count("--force") > 0);
    }
    if (command == "app-password") {
        // No flags here; exactly one plain argument, the login, is required, and --database and
        // --name may be left out, passing empty strings.
        if (!parse_options(argc, argv, 2, {}, options, positional) ||
            !check_known(options, {"--data-dir", "--database", "--name"}) || !options.count("--data-dir") ||
            positional.size() != 1) {
            print_usage(std::cerr);
            return 2;
        }
        return TavrinServer::app_password_command(
            options.at("--data-dir"), options.count("--database") ? options.at("--database") : "",
            positional.front(), options.count("--name") ? options.at("--name") : "");
    }
    if (command == "migrate") {
        if (!parse_options(argc, argv, 2, {}, options, positional) ||
            !check_known(options, {"--from", "--to"}) || options.size() != 2 || !positional.empty()) {
            print_usage(std::cerr);
            return 2;
        }
        return tavrin::server::migrate_command(options.at("--from"), options.at("--to"), std::cout,
                                               std::cerr);
    }
    if (command == "sign-release") {
        if (!parse_options(argc, argv, 2, {}, options, positional) ||
            !check_known(options, {"--key", "--releases-dir", "--platform", "--version"}) ||
            options.size() != 4 || positional.size() != 1) {
            print_usage(std::cerr);
            return 2;
        }
        return tavrin::server::sign_release_command(options.at("--key"), options.at("--releases-dir"),
                                                    options.at("--platform"), options.at("--version"),
                                                    positional.front());
    }
    // Here argv[1] is not a subcommand, so parsing starts there and it is read as the first
    // option.
    if (!parse_options(argc, argv, 1, {}, options, positional) ||
        !check_known(options,
                     {"--music-dir", "--data-dir", "--database", "--bind", "--port", "--releases-dir",
                      "--login-lockout", "--address-failures", "--registrations-per-hour",
                      "--max-connections", "--max-connections-per-address", "--trust-proxy",
                      "--request-threads", "--stream-threads"}) ||
        !positional.empty()) {
        print_usage(std::cerr);
        return 2;
    }
    return run_server(options);
}
