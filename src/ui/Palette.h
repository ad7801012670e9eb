/*
 * Opaque colours used by the look-and-feel, header, buttons and segmented control; panelTop fades
 * to panel in the header's gradient, and accentText is the text drawn on an accent face.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

/** Every colour the plug-in's own interface draws: dark greys with one amber accent. */
namespace Palette
{
inline const juce::Colour window        { 0xFF0E0F11 };
inline const juce::Colour panel         { 0xFF1B1E21 };
inline const juce::Colour panelTop      { 0xFF1D2124 };
inline const juce::Colour panelBorder   { 0xFF2B3036 };
inline const juce::Colour control       { 0xFF262A2F };
inline const juce::Colour controlBorder { 0xFF363B42 };
inline const juce::Colour controlHover  { 0xFF2F343A };
inline const juce::Colour field         { 0xFF0C0D0F };
inline const juce::Colour accent        { 0xFFE8A33D };
inline const juce::Colour accentText    { 0xFF14161A };
inline const juce::Colour textPrimary   { 0xFFD7DBDF };
inline const juce::Colour textSecondary { 0xFF6E757C };
} // namespace Palette
