/*
 * Walks from the component up to its top-level ancestor. It first removes all of the component's
 * own children, then carries the area into each parent's coordinates, clips it to that parent and
 * removes the parent's children drawn after it.
 */
#include "display/juce/UnobscuredArea.h"

namespace
{
/** Takes away from visible, in parent's coordinates, every visible child of parent from the
    index-th on. */
void subtractChildrenFrom (juce::RectangleList<int>& visible, const juce::Component& parent, int index)
{
    for (int i = index; i < parent.getNumChildComponents(); ++i)
        if (auto* child = parent.getChildComponent (i); child->isVisible())
            visible.subtract (parent.getLocalArea (child, child->getLocalBounds()));
}
} // namespace

juce::RectangleList<int> unobscuredArea (const juce::Component& component, juce::Rectangle<int> area)
{
    juce::RectangleList<int> visible (area.getIntersection (component.getLocalBounds()));
    subtractChildrenFrom (visible, component, 0);

    for (auto* c = &component; auto* parent = c->getParentComponent(); c = parent)
    {
        if (! c->isVisible() || c->isTransformed())
            return {};

        visible.offsetAll (c->getPosition());
        visible.clipTo (parent->getLocalBounds());
        // Children at higher indices are drawn later, so only those after c's index can cover it.
        subtractChildrenFrom (visible, *parent, parent->getIndexOfChildComponent (c) + 1);
    }

    return visible;
}
