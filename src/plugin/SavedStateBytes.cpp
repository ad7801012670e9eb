/*
 * Vets a host's saved-state bytes before JUCE parses them. isSafeToParse reads the little-endian
 * text length at offset 4 of the 8-byte header, checks it against the bytes given and
 * maxTextBytes, then runs the two text checks on the bytes after the header. isValidUtf8 and
 * hasShallowMarkup each walk the text in one loop, stop at its first zero byte and keep no state
 * between calls.
 */
#include "plugin/SavedStateBytes.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace SavedStateBytes
{
namespace
{
/** The offset of needle at or after from, or size when it is not there. */
unsigned long find (const char* text, unsigned long size, unsigned long from, const char* needle)
{
    const auto length = std::strlen (needle);

    // Returning size when the needle is absent lets callers treat an unclosed comment, section or
    // tag as running to the end, which ends their scan.
    for (auto i = from; i + length <= size; ++i)
        if (std::memcmp (text + i, needle, length) == 0)
            return i;

    return size;
}

bool startsWith (const char* text, unsigned long size, unsigned long at, const char* prefix)
{
    const auto length = std::strlen (prefix);
    return at + length <= size && std::memcmp (text + at, prefix, length) == 0;
}
} // namespace

bool isValidUtf8 (const unsigned char* text, unsigned long size)
{
    unsigned long i = 0;

    while (i < size && text[i] != 0)
    {
        const auto lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        unsigned long extra = 0;
        juce::uint32 codePoint = 0, minimum = 0;

        // A stray continuation byte (80 to BF) or a lead of F8 or above matches none of these
        // patterns and fails.
        if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1fu; minimum = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; minimum = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; minimum = 0x10000; }
        else return false;

        // The continuation bytes must lie inside size: with size 5 and a three-byte lead at offset
        // 3, only one byte follows, so the text fails.
        if (size - i <= extra)
            return false;

        for (unsigned long k = 1; k <= extra; ++k)
        {
            if ((text[i + k] & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (text[i + k] & 0x3fu);
        }

        // Rejects overlong forms such as C0 80, which decodes to 0, below its minimum of 0x80;
        // surrogates such as ED A0 80 (0xD800); and values past the last code point, such as F4 90
        // 80 80 (0x110000).
        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

bool hasShallowMarkup (const char* text, unsigned long size)
{
    // The text ends at its first zero byte, as JUCE reads it.
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, size)))
        size = (unsigned long) (zero - text);

    int depth = 0;
    unsigned long i = 0;

    while ((i = find (text, size, i, "<")) < size)
    {
        if (startsWith (text, size, i, "<!--"))
        {
            i = find (text, size, i + 4, "-->");
            continue;
        }

        if (startsWith (text, size, i, "<![CDATA["))
        {
            i = find (text, size, i + 9, "]]>");
            continue;
        }

        // A document type may define entities, which JUCE expands recursively, without limit.
        if (startsWith (text, size, i, "<!"))
            return false;

        if (startsWith (text, size, i, "<?"))
        {
            i = find (text, size, i + 2, "?>");
            continue;
        }

        if (startsWith (text, size, i, "</"))
        {
            // A closing tag never takes depth below 0, so extra closers cannot make room for
            // deeper nesting later.
            depth = juce::jmax (0, depth - 1);
            i = find (text, size, i + 2, ">");
            continue;
        }

        // A start tag: to its '>', skipping quoted attribute values, which may hold one.
        auto j = i + 1;
        char quote = 0;
        int attributes = 0;

        for (; j < size; ++j)
        {
            if (quote != 0)
            {
                if (text[j] == quote)
                    quote = 0;
            }
            else if (text[j] == '"' || text[j] == '\'')
            {
                quote = text[j];
            }
            else if (text[j] == '=')
            {
                // Each '=' outside quotes counts as one attribute.
                if (++attributes > maxAttributes)
                    return false;
            }
            else if (text[j] == '>')
            {
                break;
            }
        }

        // Only a start tag not ending in "/>" adds a level, as does one cut off by the end of the
        // text: "<a><b/></a>" reaches depth 1, while the 33rd nested open tag fails.
        if (j >= size || text[j - 1] != '/')
            if (++depth > maxDepth)
                return false;

        i = j;
    }

    return true;
}

bool isSafeToParse (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return sizeInBytes >= 0; // too short to hold any text; the reader turns it down itself

    const auto declared = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    // Compared in 64 bits, so that a declared length near 4 GB is not mistaken for a small one;
    // from here on the declared length, not the whole buffer, bounds the text that is checked.
    if (static_cast<juce::int64> (declared) > static_cast<juce::int64> (sizeInBytes) - 8
        || declared > (juce::uint32) maxTextBytes)
        return false;

    const auto* text = static_cast<const unsigned char*> (data) + 8;
    return isValidUtf8 (text, declared)
        && hasShallowMarkup (reinterpret_cast<const char*> (text), declared);
}
} // namespace SavedStateBytes
