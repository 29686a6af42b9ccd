// Fuzzes the text functions with arbitrary bytes read as UTF-8 (invalid sequences included) and
// stops at the first input that breaks a property the functions promise.

#include "core/text/display_text.h"
#include "core/text/file_names.h"
#include "core/text/json_text.h"
#include "core/text/search_folding.h"
#include "core/text/unicode_text.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tavrin;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

bool is_search_punctuation(char16_t c) {
    if (c < 0x80)
        return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
               (c >= 0x7B && c <= 0x7E);
    return QStringView(u"«»—–‐…“”’‚„―·•‒").contains(QChar(c));
}

// The search folding written step by step with plain Qt calls, to hold the fast paths to it.
QString folded_step_by_step(const QString& text) {
    if (text.isEmpty()) return {};
    QString s = unicode_lower(text).normalized(QString::NormalizationForm_KC);
    s.replace(QChar(0x0451), QChar(0x0435));
    static const char* const codes[] = {"7c2", "7c3", "7c4", "7c5", "7c6", "7c7", "7c8", "7c9", "7c10"};
    static const char characters[] = "/\"?*:\\|<>";
    for (int i = 0; i < 9; ++i)
        s.replace(QLatin1String(codes[i]), QString(QLatin1Char(characters[i])));
    QString out;
    bool pending_space = false;
    for (QChar c : s) {
        if (is_search_punctuation(c.unicode()) || is_unicode_space(c.unicode())) {
            pending_space = !out.isEmpty();
            continue;
        }
        if (pending_space) out += u' ';
        pending_space = false;
        out += c;
    }
    return out;
}

void check_folding(const QString& text) {
    const QString folded = normalize_cyr(text);
    if (!folded.isEmpty()) {
        require(folded.front() != u' ' && folded.back() != u' ', "folded text is trimmed");
    }
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const char16_t c = folded[i].unicode();
        require(!is_search_punctuation(c), "no punctuation in folded text");
        require(c == u' ' || !is_unicode_space(c), "white space folded to spaces");
        require(!(c == u' ' && i > 0 && folded[i - 1] == u' '), "no double spaces in folded text");
        require(c != 0x0451, "no yo in folded text");
    }
    require(folded == folded_step_by_step(text), "folding matches the step-by-step folding");
    // Guillemets fold away at the edges and force the full Unicode path.
    require(normalize_cyr(u'«' + text + u'»') == folded, "ascii and unicode paths agree");

    // Qt's lowering is the same apart from the final sigma, which it does not know.
    QString lowered = unicode_lower(text);
    lowered.replace(QChar(0x03C2), QChar(0x03C3));
    QString qt_lowered = text.toLower();
    qt_lowered.replace(QChar(0x03C2), QChar(0x03C3));
    require(lowered == qt_lowered, "lowering matches Qt apart from the final sigma");
}

void check_score(const QString& needle, const QString& haystack) {
    const int score = match_score(needle, haystack);
    int expected = 0;
    if (needle.isEmpty() || haystack.isEmpty())
        expected = 0;
    else if (needle == haystack)
        expected = 100;
    else if ((u' ' + haystack + u' ').contains(u' ' + needle + u' '))
        expected = 70;
    else if (haystack.startsWith(needle))
        expected = 50;
    else if (haystack.contains(needle))
        expected = 20;
    require(score == expected, "match score follows its rules");
}

void check_title(const QString& text, const std::string& bytes) {
    const QString title = clean_title(text);
    require(!title.isEmpty(), "clean title is never empty");
    require(!is_unicode_space(title.front().unicode()) && !is_unicode_space(title.back().unicode()),
            "clean title has no white space at its edges");
    require(clean_artist_name(text) == title, "artist names clean like titles");
    require(clean_title(Json(bytes)) == title, "json text cleans like text");
}

void check_filename(const QString& text) {
    const QString name = _safe_filename(text);
    require(!name.isEmpty(), "safe file name is never empty");
    for (QChar c : name)
        require(!QStringView(u"<>:\"/\\|?*").contains(c), "no forbidden character in a file name");
    require(name.front() != u'.' && name.front() != u' ' && name.back() != u'.' && name.back() != u' ',
            "no dot or space at the ends of a file name");
}

void check_numbers(const uint8_t* data, size_t size) {
    if (size < 8) return;
    qint64 milliseconds = 0;
    std::memcpy(&milliseconds, data, 8);
    const QString duration = format_duration(milliseconds);
    const qsizetype colon = duration.indexOf(u':');
    require(colon > 0 && duration.size() - colon == 3, "duration is minutes, a colon and two digits");
    bool minutes_ok = false;
    bool seconds_ok = false;
    const qint64 minutes = duration.left(colon).toLongLong(&minutes_ok);
    const qint64 seconds = duration.mid(colon + 1).toLongLong(&seconds_ok);
    require(minutes_ok && seconds_ok && seconds < 60, "duration fields are numbers");
    const qint64 whole_seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    require(minutes * 60 + seconds == whole_seconds, "duration shows the whole seconds");

    double value = 0;
    std::memcpy(&value, data, 8);
    const QString text = json_text(Json(value));
    if (std::isfinite(value)) {
        bool ok = false;
        const double back = text.toDouble(&ok);
        require(ok && back == value && std::signbit(back) == std::signbit(value), "number text reads back");
        require(text.contains(u'.') || text.contains(u'e'), "number text shows it is not an integer");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));

    check_folding(text);
    check_title(text, bytes);
    check_filename(text);
    check_numbers(data, size);

    // The first byte says where to split the rest into a needle and a haystack.
    if (size > 0) {
        const size_t split = 1 + (data[0] % size);
        const QString needle = QString::fromUtf8(bytes.data() + 1, qsizetype(split - 1));
        const QString haystack = QString::fromUtf8(bytes.data() + split, qsizetype(size - split));
        check_score(needle, haystack);
        check_score(normalize_cyr(needle), normalize_cyr(haystack));
    }
    return 0;
}
