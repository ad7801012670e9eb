#include "display/juce/OpaqueBlit.h"

#include "engine/OpaqueImage.h"

#include <immintrin.h>

#include <cstring>

namespace
{
using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleRegion = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

/** The software renderer's current state: where it paints, its transform and its clip. JUCE
    keeps them protected; a pointer to the member, named through a class derived from the
    renderer, reaches them without any cast of the renderer itself. */
struct RendererState : juce::LowLevelGraphicsSoftwareRenderer
{
    static SavedState* of (juce::LowLevelGraphicsContext& context)
    {
        auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);

        if (renderer == nullptr)
            return nullptr;

        const auto stackOf = &RendererState::stack;
        return &*(renderer->*stackOf);
    }
};

/** Three-byte pixels to four-byte ones with full alpha, in memory order blue, green, red
    (and alpha). */
void widenRow (const uint8_t* source, uint8_t* destination, int count)
{
    for (int x = 0; x < count; ++x)
    {
        destination[4 * x] = source[3 * x];
        destination[4 * x + 1] = source[3 * x + 1];
        destination[4 * x + 2] = source[3 * x + 2];
        destination[4 * x + 3] = 0xff;
    }
}

/** The same, four pixels a step while sixteen bytes can be read. */
__attribute__ ((target ("ssse3"))) void widenRowSsse3 (const uint8_t* source, uint8_t* destination, int count)
{
    const auto spread = _mm_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const auto opaque = _mm_set1_epi32 ((int) 0xff000000);
    int x = 0;

    for (; x + 6 <= count; x += 4)
    {
        const auto pixels = _mm_loadu_si128 ((const __m128i*) (source + 3 * x));
        _mm_storeu_si128 ((__m128i*) (destination + 4 * x), _mm_or_si128 (_mm_shuffle_epi8 (pixels, spread), opaque));
    }

    widenRow (source + 3 * x, destination + 4 * x, count - x);
}
} // namespace

void copyOpaqueRow (const uint8_t* source, int sourcePixelStride, uint8_t* destination, int count)
{
    static const bool ssse3 = __builtin_cpu_supports ("ssse3");

    if (sourcePixelStride == 4)
        std::memcpy (destination, source, (size_t) count * 4);
    else if (ssse3)
        widenRowSsse3 (source, destination, count);
    else
        widenRow (source, destination, count);
}

bool blitOpaquePicture (juce::Graphics& g, const juce::Image& picture, juce::Point<int> topLeft)
{
    auto* state = RendererState::of (g.getInternalContext());

    if (state == nullptr || ! state->transform.isOnlyTranslated || state->fillType.getOpacity() < 1.0f
        || ! isOpaqueImage (picture) || state->image.getFormat() != juce::Image::ARGB)
        return false;

    auto* region = dynamic_cast<RectangleRegion*> (state->clip.get());

    if (region == nullptr)
        return false;

    const auto placed = picture.getBounds() + topLeft + state->transform.offset;
    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);

    if (source.pixelStride != 3 && source.pixelStride != 4)
        return false;

    for (const auto& rectangle : region->clip)
    {
        const auto area = rectangle.getIntersection (placed).getIntersection (state->image.getBounds());

        if (area.isEmpty())
            continue;

        juce::Image::BitmapData destination (state->image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                             juce::Image::BitmapData::writeOnly);

        // JUCE's ARGB images are four bytes a pixel; drawn already is drawn again, the same.
        if (destination.pixelStride != 4)
            return false;

        for (int y = 0; y < area.getHeight(); ++y)
        {
            const auto* from = source.getPixelPointer (area.getX() - placed.getX(), area.getY() - placed.getY() + y);
            auto* to = destination.getLinePointer (y);

            copyOpaqueRow (from, source.pixelStride, to, area.getWidth());
        }
    }

    return true;
}
