/*
 * Builds the editor's dark theme. The constructor copies a table of framework colour IDs from the
 * shared palette, and the drawing overrides paint buttons, text-editor outlines and combo boxes
 * with the same palette. Every font goes through HostTheme, so a family that is not installed
 * falls back to one that is.
 */
#include "LookAndFeel.h"

#include "HostTheme.h"
#include "Palette.h"

OrvaneLAF::OrvaneLAF()
{
    // Each row pairs a framework colour ID with a palette colour, so theming another control
    // colour means adding a row here.
    const std::pair<int, juce::Colour> colourTable[] = {
        { juce::ResizableWindow::backgroundColourId, OV::bg },
        { juce::TextEditor::backgroundColourId, OV::surface },
        { juce::TextEditor::textColourId, OV::text },
        { juce::TextEditor::outlineColourId, OV::border },
        { juce::TextEditor::focusedOutlineColourId, OV::text },
        { juce::ComboBox::backgroundColourId, OV::surface },
        { juce::ComboBox::textColourId, OV::text },
        { juce::ComboBox::outlineColourId, OV::border },
        { juce::ComboBox::arrowColourId, OV::textMuted },
        { juce::PopupMenu::backgroundColourId, OV::surfaceRaised },
        { juce::PopupMenu::textColourId, OV::text },
        { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x18F2C4CE) },
        { juce::PopupMenu::highlightedTextColourId, OV::text },
        { juce::ScrollBar::thumbColourId, OV::border },
        { juce::ScrollBar::trackColourId, OV::bg },
        { juce::TextButton::buttonColourId, OV::surfaceRaised },
        { juce::TextButton::textColourOffId, OV::text },
        { juce::TextButton::textColourOnId, OV::text },
    };

    for (const auto& [id, colour] : colourTable)
        setColour (id, colour);
}

OrvaneLAF::~OrvaneLAF() = default;

juce::Typeface::Ptr OrvaneLAF::getTypefaceForFont (const juce::Font&)
{
    return HostTheme::font ("Helvetica Neue", 13.0f).getTypefacePtr();
}

void OrvaneLAF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    // Inset by half a pixel so that thin strokes land on pixel centres, and jmax keeps the size
    // non-negative for an empty button.
    const auto bounds = juce::Rectangle<float> (0.5f, 0.5f, (float) juce::jmax (0, button.getWidth() - 1), (float) juce::jmax (0, button.getHeight() - 1));
    // Pressed takes precedence over highlighted, and the background colour passed in is ignored,
    // so every text button shares these fills.
    const auto fill = down ? juce::Colour (0x18F2C4CE) : (highlighted ? OV::surfaceRaised.brighter (0.03f) : OV::surfaceRaised);

    g.setColour (fill);
    g.fillRoundedRectangle (bounds, 4.0f);

    if (highlighted)
    {
        g.setColour (juce::Colour (0x66F2C4CE));
        g.drawRoundedRectangle (bounds, 4.0f, 1.0f);
    }
    else
    {
        g.setColour (OV::border);
        g.drawRoundedRectangle (bounds, 4.0f, 0.5f);
    }
}

juce::Font OrvaneLAF::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The height is 42% of the button's height, capped at 10: a 20 px button gives 8.4, and a 30
    // px button gives 10.
    return HostTheme::font ("Helvetica Neue", juce::jmin ((float) buttonHeight * 0.42f, 10.0f), 1);
}

void OrvaneLAF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // A label longer than its button wraps onto a second line rather than being cut off.
    g.setColour (OV::text);
    g.setFont (HostTheme::font ("Helvetica Neue", 10.0f, 1));
    // Up to two lines within a padded box, with a minimum horizontal scale of 1, so the text is
    // never squeezed.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (4, 2), juce::Justification::centred, 2, 1.0f);
}

void OrvaneLAF::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (OV::border);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 3.0f, 1.0f);
}

void OrvaneLAF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int buttonW, int, juce::ComboBox&)
{
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (OV::surface);
    g.fillRoundedRectangle (bounds, 3.0f);
    g.setColour (OV::border);
    g.drawRoundedRectangle (bounds, 3.0f, 0.5f);

    // The downward triangle is 8 px wide and 4 px tall, centred 1 px left of the middle of the
    // button area at the right edge.
    const auto cx = (float) width - (float) buttonW / 2.0f;
    const auto cy = (float) height / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (cx - 5.0f, cy - 2.0f, cx + 3.0f, cy - 2.0f, cx - 1.0f, cy + 2.0f);
    g.setColour (OV::textMuted);
    g.fillPath (arrow);
}
