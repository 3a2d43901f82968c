/*
 * Builds the chat panel: a scrolling list of message bubbles above a multi-line input box and a
 * send button. Each bubble splits its text into trimmed lines, sorts them into empty, plain and
 * card lines, and lays them out once per text width in a cache. getPreferredHeight and paint both
 * read that cache, so the height the list assigns matches what is drawn. ChatList::resized stacks
 * the bubbles at their preferred heights and grows to fit them. ChatComponent adds, finishes or
 * clears bubbles, re-runs that stacking and schedules a scroll to the end.
 */
#include "ChatComponent.h"

#include "HostTheme.h"
#include "Palette.h"

namespace
{
// Vertical space between one bubble's bottom and the next bubble's top.
constexpr int bubbleGap = 12;
// Bubble bodies never grow wider than this; in a wider list the extra width stays empty on the
// side away from the speaker.
constexpr int maxRowWidth = 560;
// Height of the role label above the body; a bubble shorter than this gives the label all of its
// height.
constexpr int labelStrip = 20;

constexpr float firstLineTop = 10.0f;
constexpr float bodyBottomPadding = 14.0f;
constexpr float emptyLineAdvance = 8.0f;
constexpr float plainLineGap = 8.0f;
// A card is its text height plus cardPadding tall, and the next line starts cardGap below its
// text, which is 6 px below the card's bottom.
constexpr float cardPadding = 16.0f, cardGap = 22.0f, cardTextInset = 10.0f, cardTextTop = 6.0f;

// The width is clamped to at least 1, so a zero or negative text width still yields a layout
// (wrapping word by word) instead of an empty one.
juce::TextLayout layOut (const juce::String& text, const juce::Font& font, juce::Colour colour, float maxWidth)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::topLeft);
    attributed.setWordWrap (juce::AttributedString::WordWrap::byWord);
    attributed.append (text, font, colour);

    juce::TextLayout layout;
    layout.createLayout (attributed, juce::jmax (1.0f, maxWidth));
    return layout;
}

/** The bubble's text width for a bubble of the given width. */
float textWidthFor (int bubbleWidth)
{
    // 68 is the body's 40 px shortfall plus 14 px of padding on each side inside it. For example,
    // a 400 px bubble gets 332 px of text, a 700 px bubble is capped at 560 and gets 492, and
    // anything under 68 gets 0.
    return (float) juce::jmax (0, juce::jmin (bubbleWidth, maxRowWidth) - 68);
}
} // namespace

//==============================================================================
MessageBubble::MessageBubble (Role roleToUse, juce::String text, bool thinking)
    : role (roleToUse),
      messageText (std::move (text)),
      isThinking (thinking),
      bodyFont (HostTheme::font ("Helvetica Neue", 13.0f)),
      labelFont (HostTheme::font ("Helvetica Neue", 10.0f))
{
    // Clicks pass through both the bubble and its children to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

MessageBubble::~MessageBubble() = default;

void MessageBubble::resized() {}

// Any line at least three characters long that starts with a digit counts, so "1. Cut mud" is a
// card, "12" is not, and "100 Hz is boomy" is.
bool MessageBubble::isCardLine (const juce::String& line)
{
    if (line.length() >= 3 && line[0] >= '0' && line[0] <= '9')
        return true;

    return line.startsWith ("->") || line.startsWith (juce::String::fromUTF8 ("\xE2\x80\xA2"));
}

// The cache is mutable so that const measuring and painting can fill it. It is keyed only on the
// exact width and the text.
const MessageBubble::LaidOutText& MessageBubble::layoutFor (float textW) const
{
    // Laying text out is the expensive part; the lines are kept until the text or the width
    // changes, and both measuring and painting read them.
    if (juce::exactlyEqual (textW, layout.textWidth) && messageText == layout.text)
        return layout;

    layout.textWidth = textW;
    layout.text = messageText;
    layout.lines.clear();

    juce::StringArray rawLines;
    rawLines.addLines (messageText);

    // Blank lines at the end would only leave an empty band at the bottom of the bubble.
    while (! rawLines.isEmpty() && rawLines[rawLines.size() - 1].trim().isEmpty())
        rawLines.remove (rawLines.size() - 1);

    // Tops are in body coordinates: paint moves the origin to the bottom of the label strip before
    // drawing lines.
    auto y = firstLineTop;

    for (const auto& rawLine : rawLines)
    {
        const auto line = rawLine.trim();
        Line laidOut;
        laidOut.top = y;

        // Empty lines are kept without text, so they take up 8 px of height but are never drawn.
        if (line.isEmpty())
        {
            laidOut.kind = Line::Kind::empty;
            y += emptyLineAdvance;
        }
        else if (isCardLine (line))
        {
            laidOut.kind = Line::Kind::card;
            // Card text wraps 10 px inside each side of the card, at textW - 20.
            laidOut.text = layOut (line, bodyFont, OV::text, textW - 2.0f * cardTextInset);
            // For example, card text 17.3 px tall makes a 34 px card (18 + 16), and y advances by
            // 40 (18 + 22).
            laidOut.height = std::ceil (laidOut.text.getHeight()) + cardPadding;
            y += laidOut.height + cardGap - cardPadding;
        }
        else
        {
            laidOut.kind = Line::Kind::plain;
            laidOut.text = layOut (line, bodyFont, OV::text, textW);
            laidOut.height = std::ceil (laidOut.text.getHeight());
            // For example, a 17.3 px plain line is 18 px tall, and the next line starts 26 px
            // lower.
            y += laidOut.height + plainLineGap;
        }

        layout.lines.push_back (std::move (laidOut));
    }

    // This includes the gap after the last line; bodyBottomPadding is added on top of it when
    // measuring.
    layout.contentBottom = y;
    return layout;
}

int MessageBubble::getPreferredHeight (int listWidth) const
{
    // A thinking bubble has a fixed height whatever its text.
    if (isThinking)
        return thinkingHeight;

    // The list gives each bubble its width less the two margins; the text is measured at the
    // width it is painted at.
    const auto bubbleWidth = listWidth - 2 * ChatList::margin;
    // The width is computed exactly as paint computes it, so painting hits the cache. For example,
    // a 600 px list gives a 568 px bubble and 492 px of text; a contentBottom of 100 then gives 20
    // + ceil(114) = 134.
    return labelStrip + (int) std::ceil (layoutFor (textWidthFor (bubbleWidth)).contentBottom + bodyBottomPadding);
}

float MessageBubble::paintedTextBottom() const
{
    // This is measured from the bubble's top: the label strip (clipped to the bubble's height)
    // plus the laid-out text's bottom in body coordinates.
    return (float) juce::jmin (getHeight(), labelStrip) + layoutFor (textWidthFor (getWidth())).contentBottom;
}

void MessageBubble::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto rowW = juce::jmin (w, maxRowWidth);
    // The body is 40 px narrower than the row, leaving that gap on the side opposite the speaker.
    const auto bodyW = (float) juce::jmax (0, rowW - 40);
    const auto textW = textWidthFor (w);
    const auto labelH = juce::jmin (h, labelStrip);
    const auto bodyH = (float) (h - labelH);
    const auto isUser = role == Role::user;

    // The label strip sits above the body, so the body never hides it.
    g.setFont (labelFont);
    g.setColour (isUser ? juce::Colour (0xB2F2C4CE) : OV::textMuted);
    g.drawText (isUser ? "YOU" : "TAVREL", juce::Rectangle<int> (4, 0, w - 8, labelH), isUser ? juce::Justification::centredRight : juce::Justification::centredLeft,
                true);

    // User bubbles hug the right edge and assistant bubbles the left.
    const auto bodyX = isUser ? (float) w - bodyW : 0.0f;
    const auto body = juce::Rectangle<float> (bodyX, (float) labelH, bodyW, bodyH);
    g.setColour (isUser ? juce::Colour (0x66F2C4CE) : OV::surface);
    g.fillRect (body);
    g.setColour (isUser ? juce::Colour (0x33F2C4CE) : OV::border);
    g.drawRect (body, 1.0f);

    // The saved state restores the origin and clip after the body is drawn, so the layout's tops,
    // measured from the body's top, land below the label.
    const juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (0, labelH);

    if (isThinking)
        paintThinking (g, bodyX + 14.0f, textW, bodyH);
    else
        paintLines (g, bodyX + 14.0f, textW);
}

void MessageBubble::paintThinking (juce::Graphics& g, float textX, float textW, float bodyH) const
{
    // The text area is inset 10 px top and bottom; with the fixed height (76 - 20 label = 56 body)
    // it is 36 px tall.
    const auto areaH = juce::jmax (0, (int) bodyH - 20);
    g.setColour (OV::textMuted);
    g.setFont (bodyFont);
    g.drawText ("Analyzing your session...", juce::Rectangle<float> (textX, 10.0f, textW, (float) areaH), juce::Justification::centredLeft, true);

    // The lit dot is taken from the clock at paint time (0, 1, 2, each for 400 ms), so the dots
    // move only when the bubble is repainted.
    const auto phase = (int) ((juce::Time::getMillisecondCounter() / 400) % 3);
    // Integer halving; with areaH 36 this gives 25, so the 7 px dots span 25–32 and sit roughly
    // level with the text's centre at 28.
    const auto dotY = (float) (areaH / 2 + 7);

    for (int i = 0; i < 3; ++i)
    {
        g.setColour (juce::Colour (0xFFF2C4CE).withAlpha (i == phase ? 1.0f : 0.3f));
        // Three dots 14 px apart, the first 60 px left of the text area's right end.
        g.fillEllipse (textX + textW - 60.0f + 14.0f * (float) i, dotY, 7.0f, 7.0f);
    }
}

void MessageBubble::paintLines (juce::Graphics& g, float textX, float textW) const
{
    const auto& laidOut = layoutFor (textW);
    // The clip is in the shifted coordinates, the same ones the line tops use.
    const auto clip = g.getClipBounds().toFloat();

    for (const auto& line : laidOut.lines)
    {
        // Lines whose bottom lies above the visible area are skipped. Because tops only increase,
        // the first line starting below the area ends the loop.
        if (line.kind == Line::Kind::empty || line.top + line.height < clip.getY())
            continue;

        if (line.top > clip.getBottom())
            break;

        if (line.kind == Line::Kind::card)
        {
            g.setColour (juce::Colour (0x66F2C4CE));
            g.fillRect (juce::Rectangle<float> (textX, line.top, textW, line.height));
            g.setColour (juce::Colour (0x99F2C4CE));
            g.fillRect (juce::Rectangle<float> (textX, line.top, 2.0f, line.height));
            // With the card 16 px taller than its text, the text sits 6 px below the card's top
            // and leaves 10 px beneath.
            line.text.draw (g, { textX + cardTextInset, line.top + cardTextTop, juce::jmax (0.0f, textW - 2.0f * cardTextInset), line.text.getHeight() });
        }
        else
        {
            line.text.draw (g, { textX, line.top, textW, line.text.getHeight() });
        }
    }
}

//==============================================================================
ChatList::ChatList()
{
    // Opaque is valid because paint fills the whole list with the background.
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

ChatList::~ChatList() = default;

void ChatList::paint (juce::Graphics& g)
{
    g.fillAll (OV::bg);
}

void ChatList::resized()
{
    const auto lw = getWidth();

    // Before the list has a width there is nothing to measure against.
    if (lw <= 0)
        return;

    auto y = margin;

    for (auto& bubble : bubbles)
    {
        // The full list width is passed; getPreferredHeight subtracts the margins itself, matching
        // the width set below so the layout cache is reused.
        const auto height = bubble->getPreferredHeight (lw);
        bubble->setBounds (margin, y, lw - 2 * margin, height);
        y += height + bubbleGap;
    }

    // Setting our own size calls resized() again; by then the height is settled.
    setSize (lw, juce::jmax (100, y + margin));
}

//==============================================================================
ChatComponent::ChatComponent()
{
    setOpaque (true);
    // The viewport does not own the list, which is a member of this component.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, OV::border);
    addAndMakeVisible (viewport);

    inputBox.setMultiLine (true, true);
    // Return does not insert a newline; it reaches textEditorReturnKeyPressed and submits, while
    // long text still wraps.
    inputBox.setReturnKeyStartsNewLine (false);
    inputBox.setScrollbarsShown (false);
    inputBox.setFont (HostTheme::font ("Helvetica Neue", 13.0f));
    inputBox.setTextToShowWhenEmpty ("Ask about your mix...", OV::textMuted.darker (0.5f));
    inputBox.addListener (this);
    addAndMakeVisible (inputBox);

    sendButton.onClick = [this] { submit(); };
    addAndMakeVisible (sendButton);
}

ChatComponent::~ChatComponent()
{
    inputBox.removeListener (this);
}

void ChatComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    // The input strip is 60 px high, or the whole height if the panel is shorter; resized uses the
    // same rule.
    const auto inputH = juce::jmin (getHeight(), 60);
    const auto stripY = (float) (getHeight() - inputH);

    g.fillAll (OV::bg);
    g.setColour (OV::surface);
    g.fillRect (juce::Rectangle<float> (0.0f, stripY, (float) w, (float) inputH));
    g.setColour (OV::border);
    g.drawLine (0.0f, stripY, (float) w, stripY, 1.0f);
}

void ChatComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto inputH = juce::jmin (h, 60);
    const auto listH = h - inputH;
    const auto available = juce::jmax (0, w - 24);
    // For example, at a width of 400: available is 376, the field is 324 px wide from x 12, and
    // the 44 px button starts at 340, ending 16 px from the edge.
    const auto fieldW = available < 52 ? 0 : available - 52;

    inputBox.setBounds (12, listH + 10, fieldW, inputH - 16 < 5 ? 0 : inputH - 20);
    sendButton.setBounds (fieldW + 16, listH + 8, 44, juce::jmax (0, inputH - 16));
    viewport.setBounds (0, 0, w, listH);
    // Only the width follows the viewport; the list keeps any greater height it gave itself. A
    // width change re-stacks the bubbles through ChatList::resized.
    list.setSize (w, juce::jmax (listH, list.getHeight()));
}

void ChatComponent::textEditorReturnKeyPressed (juce::TextEditor&)
{
    submit();
}

void ChatComponent::submit()
{
    // A whitespace-only box is left exactly as typed.
    const auto text = inputBox.getText().trim();

    if (text.isEmpty())
        return;

    // The box is empty by the time onSubmit runs.
    inputBox.clear();

    if (onSubmit)
        onSubmit (text);
}

MessageBubble& ChatComponent::addBubble (MessageBubble::Role role, const juce::String& text, bool thinking)
{
    // The vector owns the bubble; the list only shows it as a child.
    auto& bubble = *list.bubbles.emplace_back (std::make_unique<MessageBubble> (role, text, thinking));
    list.addAndMakeVisible (bubble);
    // Called directly because adding a child does not change the list's size, so nothing else
    // would re-stack the bubbles.
    list.resized();
    scrollToBottom();
    return bubble;
}

void ChatComponent::addUserMessage (const juce::String& text)
{
    addBubble (MessageBubble::Role::user, text, false);
}

MessageBubble* ChatComponent::addAIThinking()
{
    auto& bubble = addBubble (MessageBubble::Role::assistant, {}, true);

    // The bubble may be destroyed by clearMessages before the timer fires; the SafePointer then
    // reads null and the repaint is skipped.
    juce::Timer::callAfterDelay (200, [safeBubble = juce::Component::SafePointer<MessageBubble> (&bubble)]
    {
        if (safeBubble != nullptr)
            safeBubble->repaint();
    });

    return &bubble;
}

void ChatComponent::finalizeAI (MessageBubble* bubble, const juce::String& text)
{
    // Matching by address lets a pointer left over from before clearMessages be rejected without
    // being dereferenced.
    const auto isOurs = std::any_of (list.bubbles.begin(), list.bubbles.end(), [bubble] (const auto& b) { return b.get() == bubble; });

    if (bubble == nullptr || ! isOurs)
        return;

    bubble->messageText = text;
    bubble->isThinking = false;
    bubble->repaint();
    // The bubble's height changes from the fixed thinking height to its text height, so the list
    // is re-stacked.
    list.resized();
    scrollToBottom();
}

void ChatComponent::addAssistantMessage (const juce::String& text)
{
    addBubble (MessageBubble::Role::assistant, text, false);
}

void ChatComponent::clearMessages()
{
    // Destroying each bubble also detaches it from the list; the list then shrinks to its 100 px
    // minimum plus margins.
    list.bubbles.clear();
    list.resized();
}

void ChatComponent::scrollToBottom()
{
    // The SafePointer skips the scroll if the panel is gone. The requested position is the list's
    // full height, which lies past the last scrollable position.
    juce::Timer::callAfterDelay (40, [safeThis = juce::Component::SafePointer<ChatComponent> (this)]
    {
        if (safeThis != nullptr)
            safeThis->viewport.setViewPosition (0, safeThis->list.getHeight());
    });
}
