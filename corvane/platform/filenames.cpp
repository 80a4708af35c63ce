#include "platform/filenames.h"
#include <QtCore/QTextCodec>
#include <clocale>

// Nested in the pair's own namespace, so that no other file of a batched
// build meets these helpers.
namespace FileNames {
namespace {

constexpr ushort kEscapeBase = 0xDC00;
constexpr int kUtf8Mib = 106;

// The length of the valid UTF-8 sequence at p (RFC 3629: no overlong form, no
// surrogate, nothing above U+10FFFF), 0 when there is none. `cut` says that
// the bytes up to end are the start of a valid sequence that goes on past it.
int sequenceLength(const uchar* p, const uchar* end, bool* cut)
{
    *cut = false;
    const uchar lead = *p;
    int length = 0;
    uchar low = 0x80, high = 0xBF; // the range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (p + i == end) {
            *cut = true;
            return 0;
        }
        const uchar c = p[i];
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
            return 0;
    }
    return length;
}

uint codePoint(const uchar* p, int length)
{
    if (length == 1)
        return p[0];
    uint value = p[0] & (0x7F >> length);
    for (int i = 1; i < length; ++i)
        value = (value << 6) | (p[i] & 0x3F);
    return value;
}

// Decodes bytes; with a state, a sequence cut at the end waits there for the
// next call (up to three bytes, kept in state_data[1], their count in [0]).
// They are not counted as remainingChars: Qt's folder listing decodes each
// name with a state of its own and leaves out a name that leaves any, where
// this pair decodes every name whole.
QString decodeBytes(const char* chars, int size, QTextCodec::ConverterState* state)
{
    QByteArray joined;
    if (state && state->state_data[0] > 0) {
        for (uint i = 0; i < state->state_data[0]; ++i)
            joined += char((state->state_data[1] >> (8 * i)) & 0xFF);
        joined.append(chars, size);
        state->state_data[0] = state->state_data[1] = 0;
        chars = joined.constData();
        size = joined.size();
    }
    const auto* p = reinterpret_cast<const uchar*>(chars);
    const uchar* end = p + size;
    QString out;
    out.reserve(size);
    while (p < end) {
        bool cut = false;
        const int length = sequenceLength(p, end, &cut);
        if (length == 0) {
            if (cut && state) {
                const int kept = int(end - p);
                for (int i = 0; i < kept; ++i)
                    state->state_data[1] |= uint(p[i]) << (8 * i);
                state->state_data[0] = uint(kept);
                break;
            }
            out += QChar(ushort(kEscapeBase + *p));
            ++p;
            continue;
        }
        const uint c = codePoint(p, length);
        if (QChar::requiresSurrogates(c)) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(ushort(c));
        }
        p += length;
    }
    return out;
}

void appendUtf8(QByteArray& out, uint c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool escapedByte(ushort c)
{
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
}

// Encodes text; with a state, a high surrogate at the end waits for its pair
// in the next call (state_data[0] 1, the surrogate in [1]).
QByteArray encodeText(const QChar* chars, int size, QTextCodec::ConverterState* state)
{
    QByteArray out;
    out.reserve(size * 3);
    const char invalid = state && (state->flags & QTextCodec::ConvertInvalidToNull) ? '\0' : '?';
    int invalidCount = 0;
    int i = 0;
    if (state && state->state_data[0] == 1 && size > 0) {
        const ushort high = ushort(state->state_data[1]);
        state->state_data[0] = state->state_data[1] = 0;
        state->remainingChars = 0;
        if (QChar::isLowSurrogate(chars[0].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(high, chars[0].unicode()));
            i = 1;
        } else {
            out += invalid;
            ++invalidCount;
        }
    }
    for (; i < size; ++i) {
        const ushort c = chars[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < size && QChar::isLowSurrogate(chars[i + 1].unicode())) {
                appendUtf8(out, QChar::surrogateToUcs4(c, chars[i + 1].unicode()));
                ++i;
            } else if (i + 1 == size && state) {
                state->state_data[0] = 1;
                state->state_data[1] = c;
                state->remainingChars = 1;
            } else {
                out += invalid;
                ++invalidCount;
            }
        } else if (QChar::isLowSurrogate(c)) {
            if (escapedByte(c)) {
                out += char(c - kEscapeBase);
            } else {
                out += invalid;
                ++invalidCount;
            }
        } else {
            appendUtf8(out, c);
        }
    }
    if (state)
        state->invalidChars += invalidCount;
    return out;
}

class FileNameCodec final : public QTextCodec
{
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8 file names"); }
    // Not UTF-8's 106: Qt's folder listing leaves out names that are not valid
    // UTF-8 under that codec, and asks any other whether it decodes them.
    int mibEnum() const override { return 3106; }

protected:
    QString convertToUnicode(const char* in, int length, ConverterState* state) const override
    {
        return decodeBytes(in, length, state);
    }
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override
    {
        return encodeText(in, length, state);
    }
};

} // namespace

QString decode(const QByteArray& bytes)
{
    return decodeBytes(bytes.constData(), bytes.size(), nullptr);
}

QByteArray encode(const QString& text)
{
    return encodeText(text.constData(), text.size(), nullptr);
}

QString shown(const QString& text)
{
    // A low surrogate that follows a high one is half of a character.
    const auto byteAt = [&text](int i) {
        return escapedByte(text[i].unicode()) && (i == 0 || !text[i - 1].isHighSurrogate());
    };
    int first = 0;
    while (first < text.size() && !byteAt(first))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    for (int i = first; i < text.size(); ++i) {
        if (byteAt(i))
            out += QLatin1String("\\x") + QString::number(text[i].unicode() - kEscapeBase, 16).toUpper();
        else
            out += text[i];
    }
    return out;
}

bool install()
{
    static QTextCodec* const codec = new FileNameCodec; // Qt owns its codecs
    // The locale's codec as the C library's locale names it, which Qt reads
    // once; a process that has not set its locale yet has the C locale.
    std::setlocale(LC_ALL, "");
    QTextCodec* current = QTextCodec::codecForLocale();
    if (current == codec)
        return true;
    if (!current || current->mibEnum() != kUtf8Mib)
        return false;
    QTextCodec::setCodecForLocale(codec);
    return true;
}

} // namespace FileNames
