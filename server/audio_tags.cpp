#include "server/audio_tags.h"

#include "server/ascii.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <mutex>

namespace tavrin::server {
namespace fs = std::filesystem;
namespace {

// TagLib keeps some process-wide state (frame factories, debug listener); reading files from
// several request threads at once is kept one at a time to stay on the safe side.
std::mutex taglib_mutex;

std::string lower_extension(const fs::path& path) {
    return ascii_lower(path.extension().string());
}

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

std::string first_property(const TagLib::PropertyMap& props, const char* key) {
    const auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty()) return {};
    return utf8(it->second.front());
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
    Picture p;
    p.data.assign(chosen->picture().data(), chosen->picture().size());
    p.mime = sniff_mime(p.data, utf8(chosen->mimeType()));
    return p;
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
    Picture p;
    p.data.assign(chosen->data().data(), chosen->data().size());
    p.mime = sniff_mime(p.data, utf8(chosen->mimeType()));
    return p;
}

std::optional<Picture> picture_unlocked(const fs::path& path) {
    const std::string ext = lower_extension(path);
    const char* name = path.c_str();
    if (ext == ".mp3") {
        TagLib::MPEG::File f(name, false);
        if (f.isValid() && f.hasID3v2Tag()) return from_id3v2(f.ID3v2Tag());
    } else if (ext == ".flac") {
        TagLib::FLAC::File f(name, false);
        if (!f.isValid()) return std::nullopt;
        if (auto p = from_flac_list(f.pictureList())) return p;
        if (f.hasID3v2Tag()) return from_id3v2(f.ID3v2Tag());
    } else if (ext == ".ogg" || ext == ".oga") {
        TagLib::Ogg::Vorbis::File f(name, false);
        if (f.isValid() && f.tag()) return from_flac_list(f.tag()->pictureList());
    } else if (ext == ".opus") {
        TagLib::Ogg::Opus::File f(name, false);
        if (f.isValid() && f.tag()) return from_flac_list(f.tag()->pictureList());
    } else if (ext == ".m4a" || ext == ".mp4") {
        TagLib::MP4::File f(name, false);
        if (!f.isValid() || !f.tag() || !f.tag()->contains("covr")) return std::nullopt;
        const auto covers = f.tag()->item("covr").toCoverArtList();
        for (const auto& cover : covers) {
            if (cover.data().isEmpty()) continue;
            Picture p;
            p.data.assign(cover.data().data(), cover.data().size());
            p.mime =
                sniff_mime(p.data, cover.format() == TagLib::MP4::CoverArt::PNG ? "image/png" : "image/jpeg");
            return p;
        }
    } else if (ext == ".wav") {
        TagLib::RIFF::WAV::File f(name, false);
        if (f.isValid() && f.hasID3v2Tag()) return from_id3v2(f.ID3v2Tag());
    }
    return std::nullopt;
}

} // namespace

bool is_audio_file(const fs::path& path) {
    const std::string ext = lower_extension(path);
    return ext == ".mp3" || ext == ".flac" || ext == ".ogg" || ext == ".opus" || ext == ".m4a" ||
           ext == ".wav";
}

AudioInfo read_audio_info(const fs::path& path) {
    AudioInfo info;
    std::lock_guard lock(taglib_mutex);
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull()) return info;
    if (const TagLib::Tag* tag = ref.tag()) {
        info.title = utf8(tag->title());
        info.artist = utf8(tag->artist());
        info.album = utf8(tag->album());
        info.track = static_cast<int>(tag->track());
        info.year = static_cast<int>(tag->year());
    }
    const TagLib::PropertyMap props = ref.file()->properties();
    info.disc = leading_number(first_property(props, "DISCNUMBER"));
    info.album_id = first_property(props, "MUSICBRAINZ_ALBUMID");
    if (const auto* audio = ref.audioProperties()) info.duration_ms = audio->lengthInMilliseconds();
    info.has_picture = picture_unlocked(path).has_value();
    return info;
}

std::optional<Picture> read_embedded_picture(const fs::path& path) {
    std::lock_guard lock(taglib_mutex);
    return picture_unlocked(path);
}

} // namespace tavrin::server
