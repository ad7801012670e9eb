#pragma once

/**
    Checks on the bytes a host hands back as saved state, made before any of JUCE's readers
    sees them. JUCE's binary XML reader trusts its input and its XML parser recurses once per
    nested element and per entity, so a damaged or hostile project could read past the data or
    overflow the stack of whatever thread the host restores state on. Only what the plug-in
    could have written passes: JUCE's binary XML wrapper whose length fits the data, strict
    UTF-8, no document type (and so no entities), and a size, nesting depth and attribute count
    far beyond the plug-in's own but far below what a small stack or a moment can parse.

    Pure functions; any thread.
*/
namespace SavedStateBytes
{
/** The most XML text accepted: the plug-in writes a few hundred bytes, a few hundred
    kilobytes with long lists. */
constexpr int maxTextBytes = 8 * 1024 * 1024;

/** The deepest nesting of elements accepted: the plug-in writes three or four levels. */
constexpr int maxDepth = 32;

/** The most attributes accepted on one element: the plug-in writes at most a dozen. JUCE's
    tree looks each one up among those before it, so many thousands would take minutes. */
constexpr int maxAttributes = 1024;

/** Whether JUCE's readers may parse these bytes. */
bool isSafeToParse (const void* data, int sizeInBytes);

/** Whether the text (up to size bytes or a zero byte) is strict UTF-8: no overlong forms, no
    surrogates, nothing above U+10FFFF. */
bool isValidUtf8 (const unsigned char* text, unsigned long size);

/** Whether the XML text's elements nest at most maxDepth deep, none has more than maxAttributes
    attributes and it declares no document type; counted without recursion, so that any text can
    be checked on any stack. */
bool hasShallowMarkup (const char* text, unsigned long size);
} // namespace SavedStateBytes
