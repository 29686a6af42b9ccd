// A real Subsonic client (npm's subsonic-api) against tavrin-server on loopback: browsing,
// searching, streaming a range, covers, stars, scrobbles, with token and API key sign-in. Every
// JSON answer is checked against OpenSubsonic's published JSON schemas, and XML answers against
// the Subsonic 1.16.1 XSD with xmllint.
//
// TAVRIN_SERVER_BINARY names the server to run.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import Ajv from 'ajv';
import addFormats from 'ajv-formats';
import { SubsonicAPI } from 'subsonic-api';

const here = path.dirname(fileURLToPath(import.meta.url));
const serverBinary = process.env.TAVRIN_SERVER_BINARY;
const xsd = path.join(here, 'schema', 'subsonic-rest-api-1.16.1.xsd');

// --- schemas ------------------------------------------------------------------------------------

const openapi = path.join(here, 'opensubsonic', 'openapi');
const ajv = new Ajv({ strict: false, allErrors: true });
addFormats(ajv);
const schemaBase = 'https://schemas.test/';
for (const folder of ['schemas', 'endpoints', 'responses']) {
    for (const file of fs.readdirSync(path.join(openapi, folder), { recursive: true })) {
        if (!file.endsWith('.json')) continue;
        const relative = path.posix.join(folder, file.split(path.sep).join('/'));
        const schema = JSON.parse(fs.readFileSync(path.join(openapi, relative), 'utf8'));
        ajv.addSchema({ ...schema, $id: schemaBase + relative });
    }
}
const validators = new Map();

// The schema of an endpoint's JSON answer, as its OpenAPI description names it.
function validatorFor(endpoint) {
    if (validators.has(endpoint)) return validators.get(endpoint);
    const description = JSON.parse(fs.readFileSync(path.join(openapi, 'endpoints', `${endpoint}.json`), 'utf8'));
    let answer = description.get.responses['200'];
    let base = schemaBase + 'endpoints/';
    if (answer.$ref) {
        const url = new URL(answer.$ref, base);
        answer = JSON.parse(fs.readFileSync(path.join(openapi, url.pathname), 'utf8'));
        base = url.href;
    }
    const ref = new URL(answer.content['application/json'].schema.$ref, base).href;
    const validate = ajv.compile({ $ref: ref });
    validators.set(endpoint, validate);
    return validate;
}

const schemaFailures = [];
let validatedAnswers = 0;

function checkJson(endpoint, text) {
    const validate = validatorFor(endpoint);
    const body = JSON.parse(text);
    validatedAnswers++;
    if (!validate(body)) schemaFailures.push({ endpoint, errors: validate.errors, body: text.slice(0, 500) });
    return body['subsonic-response'];
}

// Validates every JSON answer that a client receives.
function checkingFetch(url, init) {
    return fetch(url, init).then(async (response) => {
        const type = response.headers.get('content-type') || '';
        if (type.startsWith('application/json')) {
            const endpoint = new URL(url).pathname.replace(/^\/rest\//, '').replace(/\.view$/, '');
            checkJson(endpoint, await response.clone().text());
        }
        return response;
    });
}

// The attributes and elements that OpenSubsonic adds to the 1.16.1 answers, which the 1.16.1
// schema predates; everything else must be as the schema says. (The play queue's "current" is
// an id, a string in OpenSubsonic like every other id; the old schema still says a number.)
const OPEN_SUBSONIC_ATTRIBUTES = ['type', 'serverVersion', 'openSubsonic', 'mediaType', 'played'];

function checkXml(text) {
    let stripped = text;
    stripped = stripped.replace(/<openSubsonicExtensions\b[\s\S]*?<\/openSubsonicExtensions>/g, '');
    for (const name of OPEN_SUBSONIC_ATTRIBUTES) stripped = stripped.replace(new RegExp(` ${name}="[^"]*"`, 'g'), '');
    stripped = stripped.replace(/(<playQueue\b[^>]*) current="[^"]*"/, '$1');
    const file = path.join(work, `answer-${Math.random().toString(16).slice(2)}.xml`);
    fs.writeFileSync(file, stripped);
    try {
        execFileSync('xmllint', ['--noout', '--schema', xsd, file], { stdio: 'pipe' });
    } catch (error) {
        assert.fail(`the answer does not meet the Subsonic 1.16.1 schema:\n${error.stderr}\n${text.slice(0, 800)}`);
    }
}

// Width and height of a baseline or progressive JPEG, from its start-of-frame segment.
function jpegSize(bytes) {
    for (let i = 2; i + 9 < bytes.length; ) {
        if (bytes[i] !== 0xff) return null;
        const marker = bytes[i + 1];
        if (marker === 0xc0 || marker === 0xc2) return [bytes.readUInt16BE(i + 7), bytes.readUInt16BE(i + 5)];
        i += 2 + bytes.readUInt16BE(i + 2);
    }
    return null;
}

// --- the server ---------------------------------------------------------------------------------

let work, music, data, server, base;
let appPassword, appPasswordId, cliPassword;
const LOGIN = 'anna', PASSWORD = 'secret-1';
const OTHER = 'boris', OTHER_PASSWORD = 'secret-2';

function ffmpeg(...args) {
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args], { stdio: 'pipe' });
}

function tone(file, frequency, tags) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const metadata = Object.entries(tags).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]);
    ffmpeg('-f', 'lavfi', '-i', `sine=frequency=${frequency}:duration=1`, ...metadata, file);
}

async function tavrin(route, body) {
    const response = await fetch(base + route, { method: 'POST', body: JSON.stringify(body) });
    return { status: response.status, json: await response.json() };
}

function client(options = {}) {
    const auth = options.apiKey ? { apiKey: options.apiKey } : { username: options.username ?? LOGIN, password: options.password ?? appPassword };
    return new SubsonicAPI({ url: base, auth, fetch: checkingFetch, post: options.post ?? false });
}

// A request by hand, for what a client library would not send.
async function raw(endpoint, params, init = {}) {
    const url = new URL(`${base}/rest/${endpoint}`);
    for (const [k, v] of Object.entries(params)) for (const one of [].concat(v)) url.searchParams.append(k, one);
    return fetch(url, init);
}

async function rawJson(endpoint, params) {
    const response = await raw(endpoint, { f: 'json', ...params });
    assert.equal(response.status, 200);
    return checkJson(endpoint.replace(/\.view$/, ''), await response.text());
}

before(async () => {
    assert.ok(serverBinary, 'TAVRIN_SERVER_BINARY names the server');
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-subsonic-'));
    music = path.join(work, 'music');
    data = path.join(work, 'data');
    tone(path.join(music, 'Кино', 'Группа крови', '01 - Группа крови.mp3'), 440,
        { title: 'Группа крови', artist: 'Кино', album: 'Группа крови', track: 1 });
    tone(path.join(music, 'Кино', 'Группа крови', '02 - Закрой за мной дверь.mp3'), 494,
        { title: 'Закрой за мной дверь', artist: 'Кино', album: 'Группа крови', track: 2 });
    tone(path.join(music, 'Low Roar', 'Once in a Long', '01 - Bones.mp3'), 523,
        { title: 'Bones', artist: 'Low Roar', album: 'Once in a Long', track: 1 });
    // Lyrics beside one file, out of order, with the artist named.
    fs.writeFileSync(path.join(music, 'Кино', 'Группа крови', '01 - Группа крови.lrc'),
        '[ar:Кино]\n[00:01.50]Тёплое место\n[00:00.50]Группа крови на рукаве\n');
    ffmpeg('-f', 'lavfi', '-i', 'color=red:s=640x640', '-frames:v', '1', path.join(music, 'Low Roar', 'Once in a Long', 'cover.png'));

    server = spawn(serverBinary, ['--music-dir', music, '--data-dir', data, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const port = await new Promise((resolve, reject) => {
        let seen = '';
        server.stdout.on('data', (chunk) => {
            seen += chunk;
            const match = seen.match(/listening on http:\/\/127\.0\.0\.1:(\d+)/);
            if (match) resolve(Number(match[1]));
        });
        server.on('exit', (code) => reject(new Error(`the server exited with ${code}`)));
    });
    base = `http://127.0.0.1:${port}`;
    // The first scan of the folder.
    for (;;) {
        const library = await (await fetch(`${base}/music/library`)).json();
        if (library.length === 2) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    for (const [login, password] of [[LOGIN, PASSWORD], [OTHER, OTHER_PASSWORD]])
        assert.equal((await tavrin('/auth/register', { login, password })).status, 200);
    const created = await tavrin('/auth/app_passwords/create', { login: LOGIN, password: PASSWORD, name: 'телефон' });
    assert.equal(created.status, 200);
    appPassword = created.json.password;
    appPasswordId = created.json.id;
    cliPassword = execFileSync(serverBinary, ['app-password', '--data-dir', data, '--name', 'desk', LOGIN], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
});

after(() => {
    if (server && server.exitCode === null) server.kill('SIGTERM');
    if (work) fs.rmSync(work, { recursive: true, force: true });
    assert.deepEqual(schemaFailures, [], 'every JSON answer meets the OpenSubsonic schemas');
});

async function firstIds(api) {
    const artists = await api.getArtists();
    const kino = artists.artists.index.flatMap((i) => i.artist).find((a) => a.name === 'Кино');
    const artist = await api.getArtist({ id: kino.id });
    const album = await api.getAlbum({ id: artist.artist.album[0].id });
    return { artist: kino.id, album: album.album.id, songs: album.album.song.map((s) => s.id) };
}

// --- browsing -----------------------------------------------------------------------------------

describe('browsing with token authentication', () => {
    test('the system answers', async () => {
        const api = client();
        assert.equal((await api.ping()).status, 'ok');
        assert.equal((await api.getLicense()).license.valid, true);
        const extensions = await api.getOpenSubsonicExtensions();
        assert.ok(extensions.openSubsonicExtensions.some((e) => e.name === 'apiKeyAuthentication'));
        assert.equal((await api.getMusicFolders()).musicFolders.musicFolder.length, 1);
    });

    test('artists, an artist, an album and a song', async () => {
        const api = client();
        const artists = await api.getArtists();
        const names = artists.artists.index.flatMap((i) => i.artist).map((a) => a.name).sort();
        assert.deepEqual(names, ['Low Roar', 'Кино']);
        const ids = await firstIds(api);
        const album = (await api.getAlbum({ id: ids.album })).album;
        assert.equal(album.name, 'Группа крови');
        assert.deepEqual(album.song.map((s) => s.title), ['Группа крови', 'Закрой за мной дверь']);
        assert.deepEqual(album.song.map((s) => s.track), [1, 2]);
        const song = (await api.getSong({ id: ids.songs[1] })).song;
        assert.equal(song.title, 'Закрой за мной дверь');
        assert.equal(song.albumId, ids.album);
        assert.equal(song.artistId, ids.artist);
    });

    test('ids stay the same after a restart-free rescan and are opaque', async () => {
        const api = client();
        const ids = await firstIds(api);
        for (const id of [ids.artist, ids.album, ...ids.songs]) assert.match(id, /^[a-z]{2}[0-9a-f]{16}$/);
        // A new file changes the library; what was there keeps its ids.
        tone(path.join(music, 'Кино', 'Группа крови', '03 - Бошетунмай.mp3'), 587,
            { title: 'Бошетунмай', artist: 'Кино', album: 'Группа крови', track: 3 });
        let again;
        for (;;) {
            again = await firstIds(api);
            if (again.songs.length === 3) break;
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
        assert.equal(again.artist, ids.artist);
        assert.equal(again.album, ids.album);
        assert.deepEqual(again.songs.slice(0, 2), ids.songs);
        fs.rmSync(path.join(music, 'Кино', 'Группа крови', '03 - Бошетунмай.mp3'));
        while ((await firstIds(api)).songs.length !== 2) await new Promise((resolve) => setTimeout(resolve, 50));
    });

    test('album lists and searches', async () => {
        const api = client();
        const newest = (await api.getAlbumList2({ type: 'newest', size: 10 })).albumList2.album;
        assert.equal(newest.length, 2);
        // Both APIs date an album by the same first sight.
        const library = await (await fetch(`${base}/music/library`)).json();
        const dated = new Map(library.flatMap((a) => a.albums).map((a) => [a.title, a.first_seen]));
        for (const album of newest) {
            assert.ok(Number.isInteger(dated.get(album.name)), album.name);
            assert.equal(new Date(album.created).getTime(), dated.get(album.name) * 1000);
        }
        const byName = (await api.getAlbumList2({ type: 'alphabeticalByName', size: 1, offset: 1 })).albumList2.album;
        assert.deepEqual(byName.map((a) => a.name), ['Группа крови']);
        const found = (await api.search3({ query: 'КРОВИ' })).searchResult3;
        assert.deepEqual(found.album.map((a) => a.name), ['Группа крови']);
        assert.equal(found.song.length, 2); // a song matches by its album's title too
        const door = (await api.search3({ query: 'ДВЕРЬ закрой' })).searchResult3;
        assert.deepEqual(door.song.map((s) => s.title), ['Закрой за мной дверь']);
        assert.equal(door.album, undefined);
        // An empty query pages through everything: how phones sync the library.
        const pages = [];
        for (let offset = 0; ; offset += 2) {
            const page = (await api.search3({ query: '', songCount: 2, songOffset: offset, artistCount: 0, albumCount: 0 })).searchResult3;
            if (!page.song) break;
            pages.push(...page.song.map((s) => s.id));
        }
        assert.equal(pages.length, 3);
        assert.equal(new Set(pages).size, 3);
    });

    test('a form POST gives the same answer as a GET', async () => {
        const ids = await firstIds(client());
        const get = await raw('getAlbum.view', { apiKey: appPassword, f: 'json', id: ids.album });
        const body = new URLSearchParams({ apiKey: appPassword, f: 'json', id: ids.album });
        const post = await fetch(`${base}/rest/getAlbum.view`, { method: 'POST', body });
        assert.equal(await post.text(), await get.text());
        const viaClient = await client({ post: true }).getAlbum({ id: ids.album });
        assert.equal(viaClient.album.id, ids.album);
    });

    test('folder-mode browsing', async () => {
        const api = client();
        const indexes = (await api.getIndexes()).indexes.index.flatMap((i) => i.artist);
        const kino = indexes.find((a) => a.name === 'Кино');
        const albums = (await api.getMusicDirectory({ id: kino.id })).directory.child;
        assert.equal(albums[0].isDir, true);
        const songs = (await api.getMusicDirectory({ id: albums[0].id })).directory.child;
        assert.deepEqual(songs.map((s) => s.isDir), [false, false]);
        assert.equal((await api.getAlbumList({ type: 'alphabeticalByArtist', size: 5 })).albumList.album.length, 2);
        assert.ok((await api.search2({ query: 'bones' })).searchResult2.song.length === 1);
        for (const empty of [api.getGenres(), api.getRandomSongs({ size: 2 }), api.getScanStatus(), api.getUser({ username: LOGIN })])
            assert.equal((await empty).status, 'ok');
    });
});

// --- files --------------------------------------------------------------------------------------

describe('streams and covers with an API key', () => {
    test('a range of a stream, and the whole file as a download', async () => {
        const api = client({ apiKey: appPassword });
        const song = (await api.search3({ query: 'bones' })).searchResult3.song[0];
        const file = fs.readFileSync(path.join(music, 'Low Roar', 'Once in a Long', '01 - Bones.mp3'));
        const part = await raw('stream', { apiKey: appPassword, id: song.id, format: 'raw' }, { headers: { Range: 'bytes=100-199' } });
        assert.equal(part.status, 206);
        assert.deepEqual(Buffer.from(await part.arrayBuffer()), file.subarray(100, 200));
        const whole = await api.download({ id: song.id });
        assert.equal(whole.status, 200);
        assert.deepEqual(Buffer.from(await whole.arrayBuffer()), file);
    });

    test('a cover, and one that is missing', async () => {
        const api = client({ apiKey: appPassword });
        const album = (await api.search3({ query: 'once' })).searchResult3.album[0];
        const original = await api.getCoverArt({ id: album.coverArt });
        assert.equal(original.headers.get('content-type'), 'image/png');
        assert.deepEqual(Buffer.from(await original.arrayBuffer()), fs.readFileSync(path.join(music, 'Low Roar', 'Once in a Long', 'cover.png')));
        // Scaled down on the server (the 640 px picture to 300 px), the same bytes when asked again.
        const sizes = [];
        for (let i = 0; i < 2; i++) {
            const cover = await api.getCoverArt({ id: album.coverArt, size: 300 });
            assert.equal(cover.status, 200);
            assert.equal(cover.headers.get('content-type'), 'image/jpeg');
            sizes.push(jpegSize(Buffer.from(await cover.arrayBuffer())));
        }
        assert.deepEqual(sizes, [[300, 300], [300, 300]]);
        // Not made larger.
        const large = await api.getCoverArt({ id: album.coverArt, size: 100000 });
        assert.equal(large.headers.get('content-type'), 'image/png');
        const kino = (await api.search3({ query: 'кино' })).searchResult3.album[0];
        assert.equal(kino.coverArt, undefined);
        const missing = await raw('getCoverArt', { apiKey: appPassword, id: kino.id });
        assert.equal(missing.status, 200);
        const text = await missing.text();
        assert.match(text, /<error code="70"/);
        checkXml(text);
    });

    test('a stream of an unknown id is an XML error, not bytes', async () => {
        const response = await raw('stream.view', { apiKey: appPassword, id: 'tr0000000000000000' });
        assert.equal(response.status, 200);
        const text = await response.text();
        assert.match(response.headers.get('content-type'), /xml/);
        assert.match(text, /status="failed"/);
        assert.match(text, /<error code="70"/);
        checkXml(text);
    });
});

// --- stars and plays ----------------------------------------------------------------------------

describe('stars and plays', () => {
    test('a star is a like in the account, and a like in the account is a star', async () => {
        const api = client();
        const ids = await firstIds(api);
        await api.star({ id: ids.songs[0], albumId: ids.album, artistId: ids.artist });
        let record = (await tavrin('/player/load', { login: LOGIN, password: PASSWORD })).json;
        assert.equal(record.liked_tracks.length, 1);
        assert.equal(record.liked_tracks[0].url, '/stream/%D0%9A%D0%B8%D0%BD%D0%BE/%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0%20%D0%BA%D1%80%D0%BE%D0%B2%D0%B8/01%20-%20%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0%20%D0%BA%D1%80%D0%BE%D0%B2%D0%B8.mp3');
        assert.equal(record.liked_tracks[0].track_title, 'Группа крови');
        assert.deepEqual(record.subscriptions, ['Кино']);
        assert.deepEqual(record.album_subscriptions, ['Кино||Группа крови']);
        assert.deepEqual(record.follow_order, ['album::Кино||Группа крови', 'artist::Кино']);

        // A like saved by the Tavrin client, of the other song.
        const library = await (await fetch(`${base}/music/library`)).json();
        const second = library.find((a) => a.artist === 'Кино').albums[0].tracks[1];
        const liked = [{ url: second.url, artist_name: 'Кино', album_title: 'Группа крови', track_title: second.title, album_id: '' }, ...record.liked_tracks];
        assert.equal((await tavrin('/player/save', { login: LOGIN, password: PASSWORD, liked_tracks: liked })).status, 200);
        const starred = (await api.getStarred2()).starred2;
        assert.deepEqual(starred.song.map((s) => s.title), ['Закрой за мной дверь', 'Группа крови']);
        assert.deepEqual(starred.album.map((a) => a.id), [ids.album]);
        assert.deepEqual(starred.artist.map((a) => a.id), [ids.artist]);
        assert.ok((await api.getStarred()).starred.song.length === 2);
        const xml = await raw('getStarred2', { u: LOGIN, p: appPassword });
        checkXml(await xml.text());

        // Nothing of it shows to another account.
        const other = await tavrin('/auth/app_passwords/create', { login: OTHER, password: OTHER_PASSWORD });
        const theirs = (await client({ username: OTHER, password: other.json.password }).getStarred2()).starred2;
        assert.equal(theirs.song, undefined);

        await api.unstar({ id: [ids.songs[0], ids.songs[1]], albumId: ids.album, artistId: ids.artist });
        record = (await tavrin('/player/load', { login: LOGIN, password: PASSWORD })).json;
        assert.deepEqual([record.liked_tracks, record.subscriptions, record.album_subscriptions, record.follow_order], [[], [], [], []]);
    });

    test('scrobbles count plays per account, and a play in progress is now playing', async () => {
        const api = client();
        const ids = await firstIds(api);
        await api.scrobble({ id: ids.songs[1], submission: true });
        await api.scrobble({ id: ids.songs[1], submission: true, time: Date.now() - 1000 });
        const song = (await api.getSong({ id: ids.songs[1] })).song;
        assert.equal(song.playCount, 2);
        const frequent = (await api.getAlbumList2({ type: 'frequent', size: 5 })).albumList2.album;
        assert.deepEqual(frequent.map((a) => a.id), [ids.album]);
        await api.scrobble({ id: ids.songs[0], submission: false });
        const playing = (await api.getNowPlaying()).nowPlaying.entry;
        assert.deepEqual(playing.map((e) => e.id), [ids.songs[0]]);
        assert.equal(playing[0].username, LOGIN);
    });
});

// --- playlists ----------------------------------------------------------------------------------

describe('playlists', () => {
    test('made by a Subsonic player, the same playlist in the Tavrin API, and back', async () => {
        const api = client();
        const ids = await firstIds(api);
        const made = (await api.createPlaylist({ name: '  Дорога ', songId: [ids.songs[1], ids.songs[0]] })).playlist;
        assert.equal(made.name, 'Дорога');
        assert.deepEqual(made.entry.map((s) => s.id), [ids.songs[1], ids.songs[0]]);
        assert.equal(made.songCount, 2);

        // The Tavrin API sees it, and its changes show to the player.
        const listed = (await tavrin('/playlists/list', { login: LOGIN, password: PASSWORD })).json.playlists;
        const mine = listed.find((p) => String(p.id) === made.id);
        assert.equal(mine.track_count, 2);
        const library = await (await fetch(`${base}/music/library`)).json();
        const bones = library.find((a) => a.artist === 'Low Roar').albums[0].tracks[0].url;
        assert.equal((await tavrin('/playlists/add', { login: LOGIN, password: PASSWORD, id: mine.id, tracks: [bones] })).status, 200);

        await api.updatePlaylist({ playlistId: made.id, name: 'Ночь', comment: 'тихо', songIndexToRemove: [0] });
        const read = (await api.getPlaylist({ id: made.id })).playlist;
        assert.equal(read.name, 'Ночь');
        assert.equal(read.comment, 'тихо');
        assert.deepEqual(read.entry.map((s) => s.title), ['Группа крови', 'Bones']);
        assert.ok((await api.getPlaylists()).playlists.playlist.some((p) => p.id === made.id && p.songCount === 2));
        checkXml(await (await raw('getPlaylist', { u: LOGIN, p: appPassword, id: made.id })).text());
        checkXml(await (await raw('getPlaylists', { u: LOGIN, p: appPassword })).text());

        // Another account neither sees it nor changes it.
        const other = await tavrin('/auth/app_passwords/create', { login: OTHER, password: OTHER_PASSWORD });
        const theirs = client({ username: OTHER, password: other.json.password });
        assert.deepEqual((await theirs.getPlaylists()).playlists.playlist ?? [], []);
        for (const [endpoint, params] of [['getPlaylist', { id: made.id }], ['deletePlaylist', { id: made.id }],
            ['updatePlaylist', { playlistId: made.id, name: 'чужой' }]]) {
            const answer = await rawJson(endpoint, { u: OTHER, p: other.json.password, ...params });
            assert.equal(answer.error.code, 70);
        }

        // Bad names are refused; deleting removes it for both APIs.
        for (const name of ['', '\u0001\u0002', 'x'.repeat(201)])
            assert.equal((await rawJson('createPlaylist', { apiKey: appPassword, name })).status, 'failed');
        await api.deletePlaylist({ id: made.id });
        assert.equal((await rawJson('getPlaylist', { apiKey: appPassword, id: made.id })).error.code, 70);
        assert.equal((await tavrin('/playlists/get', { login: LOGIN, password: PASSWORD, id: mine.id })).status, 404);
    });
});

// --- authentication -----------------------------------------------------------------------------

describe('authentication', () => {
    const md5 = (text) => createHash('md5').update(text).digest('hex');
    const cases = [
        { name: 'app password as p', params: () => ({ u: LOGIN, p: appPassword }), code: null },
        { name: 'app password as p=enc:HEX', params: () => ({ u: LOGIN, p: 'enc:' + Buffer.from(appPassword).toString('hex') }), code: null },
        { name: 'account password as p', params: () => ({ u: LOGIN, p: PASSWORD }), code: null },
        { name: 'token of the app password', params: () => ({ u: LOGIN, t: md5(appPassword + 'abc123'), s: 'abc123' }), code: null },
        { name: 'token of the command line\'s app password', params: () => ({ u: LOGIN, t: md5(cliPassword + 'salt'), s: 'salt' }), code: null },
        { name: 'login in another case', params: () => ({ u: 'ANNA', p: appPassword }), code: null },
        { name: 'API key', params: () => ({ apiKey: appPassword }), code: null },
        { name: 'wrong password', params: () => ({ u: LOGIN, p: 'nope' }), code: 40 },
        { name: 'token with a wrong salt', params: () => ({ u: LOGIN, t: md5(appPassword + 'abc123'), s: 'abc124' }), code: 40 },
        { name: 'token of the account password', params: () => ({ u: LOGIN, t: md5(PASSWORD + 's'), s: 's' }), code: 40 },
        { name: 'another account\'s app password', params: () => ({ u: OTHER, p: appPassword }), code: 40 },
        { name: 'malformed enc:', params: () => ({ u: LOGIN, p: 'enc:zz' }), code: 40 },
        { name: 'unknown user', params: () => ({ u: 'nobody', p: appPassword }), code: 40 },
        { name: 'no user', params: () => ({ p: appPassword }), code: 10 },
        { name: 'token without salt', params: () => ({ u: LOGIN, t: md5(appPassword) }), code: 10 },
        { name: 'API key with a user', params: () => ({ apiKey: appPassword, u: LOGIN }), code: 43 },
        { name: 'unknown API key', params: () => ({ apiKey: 'f'.repeat(32) }), code: 44 },
    ];
    for (const c of cases)
        test(c.name, async () => {
            const answer = await rawJson('ping', { v: '1.8.0', c: 'test', ...c.params() });
            if (c.code === null) assert.equal(answer.status, 'ok', JSON.stringify(answer));
            else assert.equal(answer.error?.code, c.code, JSON.stringify(answer));
        });

    test('extensions are answered without signing in', async () => {
        const answer = await rawJson('getOpenSubsonicExtensions', {});
        assert.equal(answer.status, 'ok');
    });

    test('a revoked app password no longer signs in', async () => {
        const extra = await tavrin('/auth/app_passwords/create', { login: LOGIN, password: PASSWORD, name: 'old phone' });
        assert.equal((await rawJson('ping', { apiKey: extra.json.password })).status, 'ok');
        const listed = await tavrin('/auth/app_passwords/list', { login: LOGIN, password: PASSWORD });
        assert.deepEqual(listed.json.app_passwords.map((p) => p.name), ['телефон', 'desk', 'old phone']);
        assert.ok(!JSON.stringify(listed.json).includes(appPassword), 'a list never shows the secrets');
        assert.equal((await tavrin('/auth/app_passwords/revoke', { login: LOGIN, password: PASSWORD, id: extra.json.id })).status, 200);
        assert.equal((await rawJson('ping', { apiKey: extra.json.password })).error.code, 44);
        assert.equal((await rawJson('ping', { u: LOGIN, p: extra.json.password })).error.code, 40);
        // Not another account's.
        assert.equal((await tavrin('/auth/app_passwords/revoke', { login: OTHER, password: OTHER_PASSWORD, id: appPasswordId })).status, 404);
        assert.equal((await rawJson('ping', { apiKey: appPassword })).status, 'ok');
    });

    test('the command line makes app passwords only for accounts that exist', () => {
        for (const login of ['nobody', 'not a login'])
            assert.throws(() => execFileSync(serverBinary, ['app-password', '--data-dir', data, login], { stdio: 'pipe' }));
    });

    test('the key file is the server\'s alone', () => {
        assert.equal(fs.statSync(path.join(data, 'app-passwords.key')).mode & 0o777, 0o600);
        const database = fs.readFileSync(path.join(data, 'accounts.sqlite3'));
        assert.ok(!database.includes(Buffer.from(appPassword)), 'app passwords are stored sealed');
    });
});

// --- bad input ----------------------------------------------------------------------------------

describe('bad input', () => {
    const key = () => ({ apiKey: appPassword });
    const errors = [
        { name: 'album without an id', endpoint: 'getAlbum', params: {}, code: 10 },
        { name: 'unknown album', endpoint: 'getAlbum', params: { id: 'al0000000000000000' }, code: 70 },
        { name: 'unknown artist', endpoint: 'getArtist', params: { id: '../../etc/passwd' }, code: 70 },
        { name: 'unknown song', endpoint: 'getSong', params: { id: '' }, code: 70 },
        { name: 'list without a type', endpoint: 'getAlbumList2', params: {}, code: 10 },
        { name: 'list of an unknown type', endpoint: 'getAlbumList2', params: { type: 'best' }, code: 10 },
        { name: 'size that is not a number', endpoint: 'getAlbumList2', params: { type: 'newest', size: '10abc' }, code: 10 },
        { name: 'search without a query', endpoint: 'search3', params: {}, code: 10 },
        { name: 'star of something not in the library', endpoint: 'star', params: { id: 'tr0123456789abcdef' }, code: 70 },
        { name: 'star of nothing', endpoint: 'star', params: {}, code: 10 },
        { name: 'scrobble of an unknown song', endpoint: 'scrobble', params: { id: 'nope' }, code: 70 },
        { name: 'scrobble with a bad time', endpoint: 'scrobble', params: { id: 'nope', time: 'yesterday' }, code: 10 },
        { name: 'another user', endpoint: 'getUser', params: { username: OTHER }, code: 50 },
        { name: 'an unknown method', endpoint: 'getPodcasts', params: {}, code: 0 },
    ];
    for (const c of errors)
        test(c.name, async () => {
            const answer = await rawJson(c.endpoint, { ...key(), ...c.params });
            assert.equal(answer.status, 'failed');
            assert.equal(answer.error.code, c.code, JSON.stringify(answer));
        });

    test('huge counts and offsets are capped', async () => {
        const list = await rawJson('getAlbumList2', { ...key(), type: 'newest', size: '99999999999999999999999', offset: '-5' });
        assert.equal(list.albumList2.album.length, 2);
        const search = await rawJson('search3', { ...key(), query: '', songCount: '1000000000', songOffset: '999999999999' });
        assert.equal(search.status, 'ok');
        const random = await rawJson('getRandomSongs', { ...key(), size: '100000' });
        assert.equal(random.randomSongs.song.length, 3);
    });

    test('a JSONP callback must be a function name', async () => {
        const good = await raw('ping', { ...key(), f: 'jsonp', callback: 'app.onPing' });
        assert.match(await good.text(), /^app\.onPing\(\{"subsonic-response":/);
        for (const callback of ['alert(1)', 'x;alert(1)//', '', '1abc', 'a..b', '<script>']) {
            const response = await raw('ping', { ...key(), f: 'jsonp', callback });
            const text = await response.text();
            assert.ok(text.startsWith('{"subsonic-response"'), text);
            assert.equal(JSON.parse(text)['subsonic-response'].error.code, 10);
        }
    });

    test('an oversized form POST is refused', async () => {
        const body = new URLSearchParams({ ...key(), f: 'json', id: 'x'.repeat(2 * 1024 * 1024) });
        const response = await fetch(`${base}/rest/savePlayQueue.view`, { method: 'POST', body });
        assert.equal(response.status, 413);
    });

    test('any client version is served', async () => {
        for (const v of ['1.8.0', '1.13.0', '1.16.1', '2.0.0', 'garbage'])
            assert.equal((await rawJson('ping', { ...key(), v })).status, 'ok');
    });
});

// --- XML ----------------------------------------------------------------------------------------

describe('lyrics', () => {
    test('the songLyrics extension is offered', async () => {
        const answer = await rawJson('getOpenSubsonicExtensions', {});
        assert.ok(answer.openSubsonicExtensions.some((e) => e.name === 'songLyrics' && e.versions.includes(1)));
    });

    test('a song\'s synced lyrics, and none for a song without', async () => {
        const ids = await firstIds(client());
        const answer = await rawJson('getLyricsBySongId', { apiKey: appPassword, id: ids.songs[0] });
        assert.equal(answer.status, 'ok');
        assert.deepEqual(answer.lyricsList.structuredLyrics, [{
            lang: 'und', synced: true, displayArtist: 'Кино',
            line: [{ start: 500, value: 'Группа крови на рукаве' }, { start: 1500, value: 'Тёплое место' }],
        }]);
        const none = await rawJson('getLyricsBySongId', { apiKey: appPassword, id: ids.songs[1] });
        assert.deepEqual(none.lyricsList.structuredLyrics, []);
        const unknown = await rawJson('getLyricsBySongId', { apiKey: appPassword, id: 'so0000000000000000' });
        assert.equal(unknown.error.code, 70);
        const anonymous = await rawJson('getLyricsBySongId', { id: ids.songs[0] });
        assert.equal(anonymous.status, 'failed');
    });

    test('lyrics by artist and title, as plain text', async () => {
        const found = await rawJson('getLyrics', { apiKey: appPassword, artist: 'КИНО', title: 'группа крови' });
        assert.deepEqual(found.lyrics, { artist: 'Кино', title: 'Группа крови', value: 'Группа крови на рукаве\nТёплое место' });
        const missing = await rawJson('getLyrics', { apiKey: appPassword, artist: 'Кино', title: 'Кукушка' });
        assert.deepEqual(missing.lyrics, { value: '' });
    });
});

describe('XML answers', () => {
    test('meet the Subsonic 1.16.1 schema', async () => {
        const ids = await firstIds(client());
        const calls = [
            ['ping', {}], ['getLicense', {}], ['getMusicFolders', {}], ['getArtists', {}], ['getIndexes', {}],
            ['getArtist', { id: ids.artist }], ['getAlbum', { id: ids.album }], ['getSong', { id: ids.songs[0] }],
            ['getMusicDirectory', { id: ids.album }], ['getAlbumList2', { type: 'newest' }], ['getAlbumList', { type: 'newest' }],
            ['search3', { query: '' }], ['search2', { query: 'кино' }], ['getStarred2', {}], ['getStarred', {}],
            ['getNowPlaying', {}], ['getRandomSongs', {}], ['getGenres', {}], ['getUser', { username: LOGIN }],
            ['getScanStatus', {}], ['getPlayQueue', {}], ['getArtistInfo2', { id: ids.artist }], ['getAlbumInfo2', { id: ids.album }],
            ['getTopSongs', { artist: 'Кино' }], ['getSimilarSongs2', { id: ids.songs[0] }], ['getAlbum', {}],
            ['getLyrics', { artist: 'Кино', title: 'Группа крови' }], ['getLyrics', { title: 'нет такой' }],
        ];
        for (const [endpoint, params] of calls) {
            const response = await raw(endpoint, { apiKey: appPassword, ...params });
            assert.match(response.headers.get('content-type'), /^text\/xml/);
            const text = await response.text();
            assert.match(text, /^<\?xml version="1.0" encoding="UTF-8"\?><subsonic-response xmlns="http:\/\/subsonic.org\/restapi"/);
            checkXml(text);
        }
    });

    test('a play queue is kept', async () => {
        const api = client();
        const ids = await firstIds(api);
        await api.savePlayQueue({ id: ids.songs, current: ids.songs[1], position: 1234 });
        const queue = (await api.getPlayQueue()).playQueue;
        assert.deepEqual(queue.entry.map((e) => e.id), ids.songs);
        assert.equal(queue.current, ids.songs[1]);
        assert.equal(queue.position, 1234);
        checkXml(await (await raw('getPlayQueue', { apiKey: appPassword })).text());
    });

    test('every JSON answer so far met its schema', () => {
        assert.ok(validatedAnswers > 50);
        assert.deepEqual(schemaFailures, []);
    });
});
