#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, fuzzing and running the demo need.
# Safe to run again: it asks apt only for what is missing. As root it installs; otherwise it
# prints the command to run and fails.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
    # client and server libraries
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev libcpp-httplib-dev nlohmann-json3-dev
    qtkeychain-qt6-dev libsecret-1-0 libsodium-dev libtag1-dev libsqlite3-dev libssl-dev zlib1g-dev
    libbrotli-dev libbenchmark-dev libxxhash-dev
    # the Subsonic API's XML answers (xmllint checks them against the schema in the tests) and
    # its covers scaled down
    libpugixml-dev libxml2-utils libstb-dev
    # Qt's own texts (standard dialogs, context menus) in the interface's language
    qt6-translations-l10n
    # the audio engine: GStreamer used directly (playbin, app sink for tests)
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
    # Qt Multimedia decodes and plays through GStreamer on Debian: the base and good plugins
    # (WAV, MP3 through mpg123), libav for everything else, and the PulseAudio sink and device
    # provider that lists the audio outputs
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-pulseaudio
    # demo library: speech, tones and MP3 encoding; ffmpeg also encodes the audio files
    # (MP3, FLAC, Vorbis, Opus, AAC, WAV, AIFF, WavPack) that the library tests scan
    espeak-ng sox libsox-fmt-mp3 lame ffmpeg
    # gapless fixtures: FLAC tracks cut from one recording by the reference encoder (metaflac
    # also tags the ReplayGain fixtures and the lyrics fixtures; eyeD3 writes their TXXX and USLT
    # frames)
    flac eyed3
    # test environment: audio server with null sinks, a session bus with a Secret Service,
    # a virtual display, and a font with Cyrillic for the widgets
    pulseaudio pulseaudio-utils dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth fonts-dejavu-core
    # the media keys: the X server's RECORD extension through XCB; key presses sent to a virtual
    # display, and a real MPRIS client, for their tests
    libxcb-record0-dev xdotool playerctl
    # packages: building them, checking them, and installing them into a throw-away root
    dpkg-dev fakeroot lintian sqlite3 util-linux passwd
    # the server behind a TLS reverse proxy, for its test; several servers behind nginx on one
    # PostgreSQL database (libpq, and a private server started by the tests)
    nginx openssl ca-certificates libpq-dev postgresql-15
    # a Subsonic server none of us wrote, for the client's tests against one (waitress is the
    # web server it runs in)
    supysonic python3-waitress
)

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    if [[ "$status" != "install ok installed" ]]; then
        missing+=("$pkg")
    fi
done

# Node and npm run the Subsonic API's tests with a real client from npm. Debian's own packages
# unless Node is there already (from another source, with npm built in).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi

if ((${#missing[@]} == 0)); then
    echo "install.sh: all ${#packages[@]} packages are installed"
    exit 0
fi

echo "install.sh: missing packages: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
    echo "install.sh: run as root (or with sudo):" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
echo "install.sh: installed ${#missing[@]} packages"
