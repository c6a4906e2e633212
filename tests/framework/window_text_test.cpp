// How a window shows the bytes of its text.
#include <QTest>
#include <string>

#include "window_text.h"

using namespace std::string_literals;

// Checks the conversions between a text's raw bytes and the UTF-8 a window shows, mostly as tables
// in which a _data slot fills the rows and the slot of the same name runs once for each. The rows
// cover which bytes count as UTF-8, how line ends and Windows-1252 bytes are shown, and where the
// box form breaks or cuts a text. The last slot goes the other way, from shown text to bytes.
class WindowTextTest : public QObject {
    Q_OBJECT

private slots:
    void validUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ASCII") << QByteArray("plain text") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("2-byte e acute") << QByteArray("caf\xC3\xA9") << true;
        QTest::newRow("3-byte euro") << QByteArray("\xE2\x82\xAC") << true;
        QTest::newRow("4-byte emoji") << QByteArray("\xF0\x9F\x98\x80") << true;
        // E9 opens a three-byte UTF-8 sequence, and here nothing follows it.
        QTest::newRow("lone 1252 e acute") << QByteArray("caf\xE9") << false;
        QTest::newRow("cut sequence") << QByteArray("\xE2\x82") << false;
        // C0 AF would decode to 2F, the slash, which UTF-8 allows only as one byte; the next row
        // spells the same character in three.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
        QTest::newRow("overlong 3-byte") << QByteArray("\xE0\x80\xAF") << false;
        // These bytes would decode to U+D800, half of a UTF-16 pair and not a character of its
        // own.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        // One past the last code point: the bytes would decode to U+110000.
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("stray continuation") << QByteArray("a\x80") << false;
    }

    void validUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(IsValidUtf8(std::string_view(bytes.constData(), bytes.size())), valid);
    }

    void shown_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("CR LF breaks a line")
            << QByteArray("a.phr \r\nThere where 0 errors") << QStringLiteral("a.phr \nThere where 0 errors");
        QTest::newRow("lone LF and CR") << QByteArray("a\nb\rc") << QStringLiteral("a\nb\nc");
        // Only the second CR pairs with the LF; the first is a line end of its own, so two breaks
        // are shown.
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QStringLiteral("a\n\nb");
        QTest::newRow("UTF-8 kept") << QByteArray("gr\xC3\xBC\xC3\x9F") << QStringLiteral("grüß");
        QTest::newRow("1252 high half") << QByteArray("\x80 \x93quoted\x94 \x85") << QStringLiteral("€ “quoted” …");
        QTest::newRow("1252 Latin-1 part") << QByteArray("caf\xE9 \xFF") << QStringLiteral("café ÿ");
        QTest::newRow("1252 undefined bytes")
            << QByteArray("\x81\x8D\x8F\x90\x9D") << QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D");
        // One invalid byte makes the whole text Windows-1252.
        QTest::newRow("mixed") << QByteArray("\xC3\xA9\xE9") << QStringLiteral("Ã©é");
        // The length is given because QByteArray would otherwise stop at the zero byte and hold
        // just "a".
        QTest::newRow("zero byte") << QByteArray("a\0b", 3) << QStringLiteral("a\uFFFDb");
    }

    void shown()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const std::string out = DisplayTextFromBytes(std::string_view(bytes.constData(), bytes.size()));
        QCOMPARE(QString::fromStdString(out), shown);
    }

    // The box's form: whole when short; a long line broken after a blank
    // near its end, else at a character's start; past the limit, its start
    // and a line that says how much it left out.
    void boxText_data()
    {
        const int line = static_cast<int>(kBoxLineBytes);
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("shown");  // UTF-8
        QTest::newRow("short: as shown anywhere") << QByteArray("a\r\nb") << QByteArray("a\nb");
        QTest::newRow("a line of the limit stays") << QByteArray(line, 'x') << QByteArray(line, 'x');
        QTest::newRow("one byte more breaks") << QByteArray(line + 1, 'x') << QByteArray(line, 'x') + "\nx";
        // The blank is byte line - 9, so the break comes after it and the 20 letters move down
        // together, though 10 more would have fitted.
        QTest::newRow("after a blank near the end") << QByteArray(line - 10, 'x') + " " + QByteArray(20, 'y')
                                                    << QByteArray(line - 10, 'x') + " \n" + QByteArray(20, 'y');
        // The only blank is the second byte, too far back to use. The first line takes 2 + (line -
        // 2) bytes, which leaves 302 of the line + 300 letters.
        QTest::newRow("a blank far back is not used")
            << "a " + QByteArray(line + 300, 'x') << "a " + QByteArray(line - 2, 'x') + "\n" + QByteArray(302, 'x');
        // The two-byte character would end at line + 1, so the break goes before it and the first
        // line stays one byte short.
        QTest::newRow("a character is not split")
            << QByteArray(line - 1, 'x') + "\xC3\xA9z" << QByteArray(line - 1, 'x') + "\n\xC3\xA9z";
        QTest::newRow("line count starts again at a line end")
            << QByteArray(line - 1, 'x') + "\n" + QByteArray(line - 1, 'y')
            << QByteArray(line - 1, 'x') + "\n" + QByteArray(line - 1, 'y');
    }

    void boxText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(BoxTextFromBytes(std::string_view(bytes.constData(), bytes.size()))), shown);
    }

    void boxTextPastTheLimit()
    {
        // Short lines, so that no break is added: exactly the first bytes
        // that fit, then the note.
        std::string text;
        while (text.size() < 3 * kBoxShownBytes)
            text += "0123456789abcd\n";
        const std::string out = BoxTextFromBytes(text);
        // The text has no "[" of its own, so the first match is the note, and its position is also
        // the number of bytes shown.
        const std::size_t shown = out.find("\n[The box shows");
        QVERIFY(shown != std::string::npos);
        // The cut may fall up to three bytes below the limit, but not above it. Adding 4 on the
        // left avoids subtracting from an unsigned value.
        QVERIFY(shown + 4 > kBoxShownBytes && shown <= kBoxShownBytes);
        QCOMPARE(out.substr(0, shown), text.substr(0, shown));
        QCOMPARE(out.substr(shown), "\n[The box shows the first " + std::to_string(shown) + " of the text's " +
                                        std::to_string(text.size()) + " bytes.]");
    }

    void shownTextBackToBytes()
    {
        // The way back writes each LF as CR LF and leaves UTF-8 as it is; it does not return to
        // Windows-1252.
        QCOMPARE(BytesFromDisplayText("a\nb\n"), "a\r\nb\r\n"s);
        QCOMPARE(BytesFromDisplayText("caf\xC3\xA9"), "caf\xC3\xA9"s);
    }
};

// No application object is made, as the slots use only strings. The moc file is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(WindowTextTest)
#include "window_text_test.moc"
