#include "platform/screen/compoundtext.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace quorl::CompoundText {

namespace {

constexpr char esc = 0x1b;
constexpr unsigned char csi = 0x9b;

// Converts bytes of the named encoding with iconv; what does not convert becomes U+FFFD.
QString convert(const QByteArray &bytes, const char *encoding)
{
    iconv_t converter = iconv_open("UTF-8", encoding);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return QString(bytes.size(), QChar::ReplacementCharacter);
    QByteArray out;
    QByteArray input = bytes;
    char *in = input.data();
    size_t inLeft = size_t(input.size());
    char buffer[256];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (result == size_t(-1) && errno != E2BIG) {
            out.append("\xEF\xBF\xBD");
            ++in;
            --inLeft;
        }
    }
    iconv_close(converter);
    return QString::fromUtf8(out);
}

// The iconv encoding whose high bytes are the given 96-character set's right half.
const char *ninetySixSet(char final)
{
    switch (final) {
    case 'A':
        return "ISO-8859-1";
    case 'B':
        return "ISO-8859-2";
    case 'C':
        return "ISO-8859-3";
    case 'D':
        return "ISO-8859-4";
    case 'F':
        return "ISO-8859-7";
    case 'G':
        return "ISO-8859-6";
    case 'H':
        return "ISO-8859-8";
    case 'L':
        return "ISO-8859-5";
    case 'M':
        return "ISO-8859-9";
    case 'V':
        return "ISO-8859-10";
    case 'Y':
        return "ISO-8859-13";
    case '_':
        return "ISO-8859-14";
    case 'b':
        return "ISO-8859-15";
    default:
        return nullptr;
    }
}

// The EUC encoding that carries the given 94×94 set in its high bytes.
const char *doubleByteSet(char final)
{
    switch (final) {
    case 'A':
        return "EUC-CN";
    case 'B':
        return "EUC-JP";
    case 'C':
        return "EUC-KR";
    default:
        return nullptr;
    }
}

class Decoder
{
public:
    explicit Decoder(const QByteArray &text)
        : m_text(text)
    {
    }

    QString run()
    {
        while (m_pos < m_text.size()) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == esc) {
                escape();
            } else if (c == csi) {
                skipControlSequence();
            } else if (c < 0x80) {
                if (c == '\t' || c == '\n' || c >= 0x20)
                    add(m_left, char(m_leftDouble && c >= 0x21 && c < 0x7f ? c | 0x80 : c));
                ++m_pos;
            } else {
                if (c >= 0xa0)
                    add(m_right, char(c));
                ++m_pos;
            }
        }
        flush();
        return m_result;
    }

private:
    // An empty encoding name stands for Latin-1, decoded without iconv.
    void add(const QByteArray &encoding, char byte)
    {
        if (encoding != m_pendingEncoding) {
            flush();
            m_pendingEncoding = encoding;
        }
        m_pending.append(byte);
    }

    void flush()
    {
        if (m_pending.isEmpty())
            return;
        m_result += m_pendingEncoding.isEmpty()
            ? QString::fromLatin1(m_pending)
            : (m_pendingEncoding == "?" ? QString(m_pending.size(), QChar::ReplacementCharacter)
                                         : convert(m_pending, m_pendingEncoding.constData()));
        m_pending.clear();
    }

    char at(qsizetype i) const { return i < m_text.size() ? m_text[i] : '\0'; }

    void escape()
    {
        const char a = at(m_pos + 1);
        const char b = at(m_pos + 2);
        const char c = at(m_pos + 3);
        if (a == '(') { // a 94-character set into the left half: ASCII or JIS-Roman
            m_left.clear();
            m_leftDouble = false;
            m_pos += 3;
        } else if (a == '-') { // a 96-character set into the right half
            const char *set = ninetySixSet(b);
            m_right = set ? QByteArray(set) : QByteArray("?");
            if (b == 'A')
                m_right.clear();
            m_pos += 3;
        } else if (a == '$' && (b == '(' || b == ')')) { // a 94×94 set into either half
            const char *set = doubleByteSet(c);
            const QByteArray encoding = set ? QByteArray(set) : QByteArray("?");
            if (b == '(') {
                m_left = encoding;
                m_leftDouble = true;
            } else {
                m_right = encoding;
            }
            m_pos += 4;
        } else if (a == '%' && b == 'G') {
            utf8Segment();
        } else if (a == '%' && b == '/') {
            extendedSegment();
        } else {
            m_pos += 2;
        }
    }

    // ESC % G … ESC % @: UTF-8 until the return sequence.
    void utf8Segment()
    {
        m_pos += 3;
        const qsizetype end = m_text.indexOf("\x1b%@", m_pos);
        const qsizetype stop = end < 0 ? m_text.size() : end;
        flush();
        m_result += QString::fromUtf8(m_text.mid(m_pos, stop - m_pos));
        m_pos = end < 0 ? stop : stop + 3;
    }

    // ESC % / F M L name STX data: a counted segment in a named encoding.
    void extendedSegment()
    {
        const int length = (static_cast<unsigned char>(at(m_pos + 4)) & 0x7f) * 128
            + (static_cast<unsigned char>(at(m_pos + 5)) & 0x7f);
        const qsizetype start = m_pos + 6;
        const qsizetype end = std::min<qsizetype>(start + length, m_text.size());
        const QByteArray segment = m_text.mid(start, end - start);
        m_pos = end;
        const qsizetype stx = segment.indexOf('\x02');
        if (stx < 0)
            return;
        QByteArray name = segment.left(stx).toUpper();
        if (name.endsWith("-0"))
            name.chop(2);
        flush();
        const QByteArray data = segment.mid(stx + 1);
        m_result += name == "UTF-8" ? QString::fromUtf8(data) : convert(data, name.constData());
    }

    // CSI … final byte: direction marks, which carry no characters.
    void skipControlSequence()
    {
        ++m_pos;
        while (m_pos < m_text.size()) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c >= 0x40 && c <= 0x7e)
                break;
        }
    }

    const QByteArray &m_text;
    qsizetype m_pos = 0;
    QByteArray m_left;
    bool m_leftDouble = false;
    QByteArray m_right;
    QByteArray m_pendingEncoding;
    QByteArray m_pending;
    QString m_result;
};

} // namespace

QString decode(const QByteArray &text)
{
    return Decoder(text).run();
}

} // namespace quorl::CompoundText
