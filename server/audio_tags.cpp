#include "server/audio_tags.h"

#include "server/ascii.h"
#include "server/tag_lyrics.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <initializer_list>

namespace tavrin::server {
namespace fs = std::filesystem;
namespace {

// TagLib's shared state (file type resolvers, frame factories) is only read after start-up, so
// separate files can be read on separate threads: the scan never holds up a cover request.

std::string utf8(const TagLib::String& s) {
    return s.to8Bit(true);
}

// "2/3" -> 2; 0 when there is no leading number.
int leading_number(const std::string& text) {
    int value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000; ++i) {
        value = value * 10 + (text[i] - '0');
        any = true;
    }
    return any ? value : 0;
}

// TagLib hands every format's keys over in upper case (Vorbis comments, ID3v2 TXXX
// descriptions, APE items, whatever case the file used), so one spelling per key suffices.
// Taggers disagree on the spelling itself: "ALBUM ARTIST" is foobar2000's, and the ID3v2 and
// MP4 names of the MusicBrainz id come through with spaces.
constexpr std::initializer_list<const char*> ALBUM_ARTIST_KEYS = {"ALBUMARTIST", "ALBUM ARTIST",
                                                                  "ALBUM_ARTIST"};
constexpr std::initializer_list<const char*> ALBUM_ID_KEYS = {"MUSICBRAINZ_ALBUMID", "MUSICBRAINZ ALBUM ID"};

std::string first_property(const TagLib::PropertyMap& props, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto it = props.find(key);
        if (it != props.end() && !it->second.isEmpty() && !it->second.front().isEmpty())
            return utf8(it->second.front());
    }
    return {};
}

// TagLib's MP4 reader knows a freeform item ("----:com.apple.iTunes:NAME") only by its exact
// spelling and leaves the rest out of the properties; taggers spell the names in any case.
void add_mp4_freeform(TagLib::PropertyMap& props, TagLib::File* file) {
    auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file);
    if (!mp4 || !mp4->tag()) return;
    for (const auto& [key, item] : mp4->tag()->itemMap()) {
        if (!key.startsWith("----:")) continue;
        const int colon = key.rfind(":");
        const TagLib::String name = key.substr(static_cast<unsigned>(colon) + 1).upper();
        const TagLib::StringList values = item.toStringList();
        if (!name.isEmpty() && !values.isEmpty() && !props.contains(name)) props.insert(name, values);
    }
}

// "-6.48 dB", "+1.2dB", "0.988553": the leading number. Taggers write these with a dot in every
// locale. Values far outside what any tagger computes are taken for damage and left out.
std::optional<double> replaygain_number(const std::string& text, double low, double high) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && *begin == ' ')
        ++begin;
    if (begin < end && *begin == '+') ++begin;
    double value = 0;
    const auto [rest, ec] = std::from_chars(begin, end, value, std::chars_format::fixed);
    if (ec != std::errc() || rest == begin || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string sniff_mime(const std::string& data, const std::string& declared) {
    if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
        static_cast<unsigned char>(data[1]) == 0xD8)
        return "image/jpeg";
    if (data.size() >= 8 && data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "image/png";
    if (data.size() >= 6 && (data.compare(0, 6, "GIF87a") == 0 || data.compare(0, 6, "GIF89a") == 0))
        return "image/gif";
    if (data.size() >= 12 && data.compare(0, 4, "RIFF") == 0 && data.compare(8, 4, "WEBP") == 0)
        return "image/webp";
    if (declared.rfind("image/", 0) == 0) return declared;
    return "application/octet-stream";
}

Picture make_picture(const TagLib::ByteVector& bytes, const std::string& declared_mime) {
    Picture p;
    p.data.assign(bytes.data(), bytes.size());
    p.mime = sniff_mime(p.data, declared_mime);
    return p;
}

std::optional<Picture> from_id3v2(TagLib::ID3v2::Tag* tag) {
    if (!tag) return std::nullopt;
    const auto& frames = tag->frameListMap()["APIC"];
    const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (auto* frame : frames) {
        const auto* pic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!pic || pic->picture().isEmpty()) continue;
        if (!chosen || pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
            chosen = pic;
            if (pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) break;
        }
    }
    if (!chosen) return std::nullopt;
    return make_picture(chosen->picture(), utf8(chosen->mimeType()));
}

std::optional<Picture> from_flac_list(const TagLib::List<TagLib::FLAC::Picture*>& list) {
    const TagLib::FLAC::Picture* chosen = nullptr;
    for (const auto* pic : list) {
        if (!pic || pic->data().isEmpty()) continue;
        if (!chosen || pic->type() == TagLib::FLAC::Picture::FrontCover) {
            chosen = pic;
            if (pic->type() == TagLib::FLAC::Picture::FrontCover) break;
        }
    }
    if (!chosen) return std::nullopt;
    return make_picture(chosen->data(), utf8(chosen->mimeType()));
}

// APE tags (WavPack, Monkey's Audio) hold a picture as "file name\0bytes".
std::optional<Picture> from_ape(TagLib::APE::Tag* tag) {
    if (!tag) return std::nullopt;
    const auto& items = tag->itemListMap();
    const auto it = items.find("COVER ART (FRONT)");
    if (it == items.end()) return std::nullopt;
    const TagLib::ByteVector data = it->second.binaryData();
    const int nul = data.find('\0');
    if (nul < 0 || static_cast<unsigned>(nul) + 1 >= data.size()) return std::nullopt;
    return make_picture(data.mid(static_cast<unsigned>(nul) + 1), {});
}

std::optional<Picture> from_mp4(TagLib::MP4::Tag* tag) {
    if (!tag || !tag->contains("covr")) return std::nullopt;
    for (const auto& cover : tag->item("covr").toCoverArtList()) {
        if (cover.data().isEmpty()) continue;
        return make_picture(cover.data(),
                            cover.format() == TagLib::MP4::CoverArt::PNG ? "image/png" : "image/jpeg");
    }
    return std::nullopt;
}

std::optional<Picture> picture_of(TagLib::File* file) {
    if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file))
        return f->hasID3v2Tag() ? from_id3v2(f->ID3v2Tag()) : std::nullopt;
    if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
        if (auto p = from_flac_list(f->pictureList())) return p;
        return f->hasID3v2Tag() ? from_id3v2(f->ID3v2Tag()) : std::nullopt;
    }
    if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) return from_mp4(f->tag());
    if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
        return f->hasID3v2Tag() ? from_id3v2(f->ID3v2Tag()) : std::nullopt;
    if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file))
        return f->hasID3v2Tag() ? from_id3v2(f->tag()) : std::nullopt;
    if (auto* f = dynamic_cast<TagLib::WavPack::File*>(file))
        return f->hasAPETag() ? from_ape(f->APETag()) : std::nullopt;
    if (auto* f = dynamic_cast<TagLib::APE::File*>(file))
        return f->hasAPETag() ? from_ape(f->APETag()) : std::nullopt;
    // Vorbis, Opus and FLAC in Ogg all keep their pictures in the Xiph comment.
    if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag()))
        return from_flac_list(xiph->pictureList());
    return std::nullopt;
}

// Raw AAC (ADTS), which TagLib does not read: an optional ID3v2 tag, then a frame header with
// the 12-bit sync word and layer 0. Such files are listed by their folders and file names.
bool is_adts_stream(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[10] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    std::streamoff offset = 0;
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        offset =
            10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
        in.seekg(offset);
        if (!in.read(reinterpret_cast<char*>(head), 2)) return false;
    }
    return head[0] == 0xFF && (head[1] & 0xF6) == 0xF0;
}

} // namespace

std::optional<AudioInfo> read_audio_info(const fs::path& path) {
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull() || !ref.file()->isValid()) {
        if (media_content_type(path) == "audio/aac" && is_adts_stream(path)) return AudioInfo{};
        return std::nullopt;
    }
    // TagLib takes some files that are not audio at all for MPEG streams; a real stream has
    // a sample rate.
    const TagLib::AudioProperties* audio = ref.audioProperties();
    if (!audio || audio->sampleRate() <= 0) return std::nullopt;
    AudioInfo info;
    if (const TagLib::Tag* tag = ref.tag()) {
        info.title = utf8(tag->title());
        info.artist = utf8(tag->artist());
        info.album = utf8(tag->album());
        info.track = static_cast<int>(tag->track());
        info.year = static_cast<int>(tag->year());
    }
    TagLib::PropertyMap props = ref.file()->properties();
    add_mp4_freeform(props, ref.file());
    info.album_artist = first_property(props, ALBUM_ARTIST_KEYS);
    info.disc = leading_number(first_property(props, {"DISCNUMBER"}));
    info.album_id = first_property(props, ALBUM_ID_KEYS);
    info.duration_ms = audio->lengthInMilliseconds();
    constexpr double MAX_GAIN_DB = 64;
    constexpr double MAX_PEAK = 64;
    info.track_gain =
        replaygain_number(first_property(props, {"REPLAYGAIN_TRACK_GAIN"}), -MAX_GAIN_DB, MAX_GAIN_DB);
    info.track_peak = replaygain_number(first_property(props, {"REPLAYGAIN_TRACK_PEAK"}), 0, MAX_PEAK);
    info.album_gain =
        replaygain_number(first_property(props, {"REPLAYGAIN_ALBUM_GAIN"}), -MAX_GAIN_DB, MAX_GAIN_DB);
    info.album_peak = replaygain_number(first_property(props, {"REPLAYGAIN_ALBUM_PEAK"}), 0, MAX_PEAK);
    info.has_picture = picture_of(ref.file()).has_value();
    info.has_lyrics = has_tag_lyrics(ref.file(), props);
    return info;
}

std::optional<Picture> read_embedded_picture(const fs::path& path) {
    TagLib::FileRef ref(path.c_str(), false);
    if (ref.isNull()) return std::nullopt;
    return picture_of(ref.file());
}

} // namespace tavrin::server
