// The LRC parser and the text encodings of lyrics files, as tables; the bounds on huge input.

#include "core/lyrics/lyrics.h"

#include <QtTest>

#include <string>

using tavrin::Lyrics;
using tavrin::LyricsLine;

// Registers std::string with Qt's meta-type system, which QTest::addColumn and QFETCH need before
// a column can hold it.
Q_DECLARE_METATYPE(std::string)

namespace {

// "start|text" per line ("-|text" for plain lines), joined by "/".
QString describe(const Lyrics& lyrics) {
    // Puts one whole parse in one string so a single compare checks order, stamps and text
    // together. A negative start_ms marks an unsynced line as "-". For example, lines at 1000
    // "one" and 2500 "two" give "1000|one/2500|two", and no lines give "".
    QStringList parts;
    for (const auto& line : lyrics.lines)
        parts << (line.start_ms < 0 ? QStringLiteral("-") : QString::number(line.start_ms)) + "|" +
                     QString::fromStdString(line.text);
    return parts.join('/');
}

} // namespace

// Each _data slot fills the table for the slot of the same name without the suffix, which then
// runs once per row.
class TestLyrics : public QObject {
    Q_OBJECT

private slots:
    void parses_lrc_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QString>("lines");
        QTest::newRow("simple") << std::string("[00:01.00]one\n[00:02.50]two\n") << true
                                << "1000|one/2500|two";
        // The stamps are out of order in the file, but the expected lines come out sorted by
        // start.
        QTest::newRow("out of order")
            << std::string("[00:03.00]c\n[00:01.00]a\n[00:02.00]b") << true << "1000|a/2000|b/3000|c";
        // A line with two stamps becomes two lines, one per stamp, so "chorus" appears at 1000 and
        // again at 5000, after "verse" at 3000.
        QTest::newRow("several stamps on a line")
            << std::string("[00:01.00][00:05.00]chorus\n[00:03.00]verse") << true
            << "1000|chorus/3000|verse/5000|chorus";
        // Fractions are scaled to milliseconds: ".123" is 123 ms and ".5" is 500 ms. In the colon
        // form, "[01:00:25]" is 60 s plus 250 ms, giving 60250.
        QTest::newRow("three-digit and one-digit fractions, colon form")
            << std::string("[00:01.123]a\n[00:02.5]b\n[01:00:25]c") << true << "1123|a/2500|b/60250|c";
        // A positive offset moves lines sooner: 1000 - 500 = 500. For "b", 200 - 500 would fall
        // below zero and is held at 0.
        QTest::newRow("positive offset: sooner")
            << std::string("[offset:+500]\n[00:01.00]a\n[00:00.20]b") << true << "0|b/500|a";
        // The offset tag counts even when it comes after the line it moves: 1000 + 250 = 1250.
        QTest::newRow("negative offset: later")
            << std::string("[00:01.00]a\n[offset:-250]") << true << "1250|a";
        // Word stamps in angle brackets are taken out of the text. A line that opens with only a
        // word stamp takes that stamp as its start, here 3000.
        QTest::newRow("enhanced word stamps")
            << std::string("[00:01.00]<00:01.00>one <00:01.40>two\n<00:03.00>three <00:03.50>four") << true
            << "1000|one two/3000|three four";
        QTest::newRow("metadata lines are no text")
            << std::string("[ar:Кино]\n[ti:Кукушка]\n[length:03:45]\n[00:10.00]Песен ещё ненаписанных")
            << true << "10000|Песен ещё ненаписанных";
        // Once the file is synced, the unstamped "noise" line is dropped. A stamp with no text
        // still makes an empty line.
        QTest::newRow("blank stamped line kept, unstamped dropped")
            << std::string("[00:01.00]a\nnoise\n[00:02.00]\n[00:03.00]b") << true << "1000|a/2000|/3000|b";
        QTest::newRow("CRLF") << std::string("[00:01.00]a\r\n[00:02.00]b\r\n") << true << "1000|a/2000|b";
        // Blank lines at the start and end are dropped, and the inner blank line stays as one
        // empty line.
        QTest::newRow("no stamps: plain, stanza breaks kept")
            << std::string("\n\nfirst\nsecond\n\nthird\n\n") << false << "-|first/-|second/-|/-|third";
        QTest::newRow("bracketed words are text")
            << std::string("[Chorus]\nla la") << false << "-|[Chorus]/-|la la";
        // Seventy-five seconds is no valid stamp, so that line stays text. With no valid stamp
        // anywhere, the lyrics are not synced.
        QTest::newRow("bad stamps are text, unknown tags dropped")
            << std::string("[00:75.00]x\n[aa:bb]y") << false << "-|[00:75.00]x/-|y";
        QTest::newRow("empty") << std::string() << false << "";
    }
    void parses_lrc() {
        QFETCH(std::string, text);
        QFETCH(bool, synced);
        QFETCH(QString, lines);
        const Lyrics lyrics = tavrin::parse_lrc(text);
        QCOMPARE(lyrics.synced, synced);
        QCOMPARE(describe(lyrics), lines);
    }

    void reads_tags_of_the_file() {
        // Tag values are trimmed: " Кино " is read as "Кино".
        const Lyrics lyrics = tavrin::parse_lrc("[ar: Кино ]\n[ti:Кукушка]\n[la:rus]\n[00:01.00]x");
        QCOMPARE(lyrics.artist, std::string("Кино"));
        QCOMPARE(lyrics.title, std::string("Кукушка"));
        QCOMPARE(lyrics.language, std::string("rus"));
    }

    void decodes_encodings_data() {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8") << std::string("Группа крови") << "Группа крови";
        QTest::newRow("UTF-8 with a mark") << std::string("\xEF\xBB\xBFГруппа") << "Группа";
        // A text that opens with the UTF-8 mark stays UTF-8 even when it is damaged. What cannot
        // be read becomes U+FFFD.
        QTest::newRow("UTF-8 with a mark, damaged")
            << std::string("\xEF\xBB\xBF\xBB\xBFок") << "\uFFFD\uFFFDок";
        // The length is given because the data holds a zero byte, where the std::string
        // constructor from a plain C string would stop.
        QTest::newRow("UTF-16 LE") << std::string("\xFF\xFE\x13\x04\x40\x04 \x00", 8) << "Гр ";
        QTest::newRow("UTF-16 BE") << std::string("\xFE\xFF\x04\x13\x04\x40", 6) << "Гр";
        QTest::newRow("UTF-16 pair") << std::string("\xFF\xFE\x3C\xD8\xB5\xDF", 6)
                                     << QString::fromUtf8("\xF0\x9F\x8E\xB5");
        QTest::newRow("UTF-16 lone half") << std::string("\xFF\xFE\x3C\xD8", 4) << QString(QChar(0xFFFD));
        QTest::newRow("Windows-1251") << std::string("\xC3\xF0\xF3\xEF\xEF\xE0 \xB8\xA8") << "Группа ёЁ";
        // Bytes that are not valid UTF-8 and carry no mark are read as Windows-1251, so Latin-1
        // text comes out with a Cyrillic letter.
        QTest::newRow("Latin-1 read as Windows-1251") << std::string("caf\xE9") << "cafй";
        QTest::newRow("ASCII") << std::string("[00:01.00]hello") << "[00:01.00]hello";
    }
    void decodes_encodings() {
        QFETCH(std::string, bytes);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(tavrin::lyrics_text_to_utf8(bytes)), text);
    }

    void a_hundred_thousand_lines_all_kept_in_order() {
        std::string text;
        // The lines are written newest first, so the parser must sort all 100 000 of them.
        for (int i = 99'999; i >= 0; --i) {
            char line[40];
            // Minutes are i/6000, seconds are i/100%60 and hundredths are i%100, so each line
            // starts at i*10 ms. For example, i = 12345 gives [02:03.45], which is 123450 ms.
            std::snprintf(line, sizeof line, "[%02d:%02d.%02d]line %d\n", i / 6000, i / 100 % 60, i % 100, i);
            text += line;
        }
        const Lyrics lyrics = tavrin::parse_lrc(text);
        QVERIFY(lyrics.synced);
        QCOMPARE(lyrics.lines.size(), size_t(100'000));
        QCOMPARE(lyrics.lines.front().text, std::string("line 0"));
        QCOMPARE(lyrics.lines.back().start_ms, 99'999LL * 10);
        QVERIFY(
            std::is_sorted(lyrics.lines.begin(), lyrics.lines.end(),
                           [](const LyricsLine& a, const LyricsLine& b) { return a.start_ms < b.start_ms; }));
    }

    void ten_megabytes_are_bounded() {
        const std::string huge(10u * 1024u * 1024u, 'x');
        const std::string utf8 = tavrin::lyrics_text_to_utf8(huge);
        QVERIFY(utf8.size() <= tavrin::MAX_LYRICS_BYTES);
        const Lyrics plain = tavrin::parse_lrc(huge);
        // The input has no newline, so it forms one plain line, and that line is cut to the byte
        // bound.
        QCOMPARE(plain.lines.size(), size_t(1));
        QVERIFY(plain.lines[0].text.size() <= tavrin::MAX_LYRICS_BYTES);

        std::string many;
        // Each line holds three stamps and no text, so every line turns into three lines; the
        // total must stay within the line bound.
        while (many.size() < 10u * 1024u * 1024u)
            many += "[00:01.00][00:02.00][00:03.00]\n";
        QVERIFY(tavrin::parse_lrc(many).lines.size() <= tavrin::MAX_LYRICS_LINES);
        // A cut in the middle of a Cyrillic letter does not turn UTF-8 into Windows-1251.
        std::string cyrillic;
        while (cyrillic.size() < tavrin::MAX_LYRICS_BYTES + 10)
            cyrillic += "я";
        // The leading byte moves every two-byte letter to odd offsets, so a cut at an even byte
        // count lands inside a letter. The result must still be read as UTF-8.
        cyrillic = "x" + cyrillic;
        const std::string cut = tavrin::lyrics_text_to_utf8(cyrillic);
        QVERIFY(cut.size() <= tavrin::MAX_LYRICS_BYTES);
        // These are the two bytes of the first letter after "x".
        QCOMPARE(cut.substr(1, 2), std::string("я"));
    }

    // The expected value is the index of the last line whose start is at or before the position,
    // or -1 before the first line. For example, 2499 falls after "b" at 2000 and before "c" at
    // 3000, which gives index 1.
    void current_line_data() {
        QTest::addColumn<qlonglong>("position");
        QTest::addColumn<int>("line");
        QTest::newRow("before the first") << 500LL << -1;
        QTest::newRow("at the first") << 1000LL << 0;
        QTest::newRow("between") << 2499LL << 1;
        QTest::newRow("past the last") << 99000LL << 2;
    }
    void current_line() {
        QFETCH(qlonglong, position);
        QFETCH(int, line);
        const Lyrics lyrics = tavrin::parse_lrc("[00:01.00]a\n[00:02.00]b\n[00:03.00]c");
        QCOMPARE(tavrin::current_lyrics_line(lyrics.lines, position), line);
    }
};

// This needs no widgets, only a core application and its event loop.
QTEST_GUILESS_MAIN(TestLyrics)
#include "test_lyrics.moc"
