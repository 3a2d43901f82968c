#include "ChatComponent.h"

#include "HostTheme.h"
#include "Palette.h"

namespace
{
constexpr int listMargin = 16;
constexpr int bubbleGap = 12;
constexpr int maxRowWidth = 560;
constexpr int labelStrip = 20;

float layoutHeight (const juce::String& text, const juce::Font& font, float maxWidth)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::topLeft);
    attributed.setWordWrap (juce::AttributedString::WordWrap::byWord);
    attributed.append (text, font);

    juce::TextLayout layout;
    layout.createLayout (attributed, juce::jmax (0.0f, maxWidth));
    return layout.getHeight();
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
    setInterceptsMouseClicks (false, false);
}

MessageBubble::~MessageBubble() = default;

void MessageBubble::resized() {}

bool MessageBubble::isCardLine (const juce::String& line)
{
    if (line.length() >= 3 && line[0] >= '0' && line[0] <= '9')
        return true;

    return line.startsWith ("->") || line.startsWith (juce::String::fromUTF8 ("\xE2\x80\xA2"));
}

int MessageBubble::getPreferredHeight (int listWidth) const
{
    if (isThinking)
        return thinkingHeight;

    // The list measures every bubble whenever one is added; measuring is text layout, so the
    // answer is kept until the width or the text changes.
    if (listWidth != measuredWidth || messageText != measuredText)
    {
        const auto maxWidth = (float) (juce::jmin (listWidth, maxRowWidth) - 68);
        measuredHeight = (int) layoutHeight (messageText, bodyFont, maxWidth) + 58;
        measuredWidth = listWidth;
        measuredText = messageText;
    }

    return measuredHeight;
}

void MessageBubble::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto rowW = juce::jmin (w, maxRowWidth);
    const auto bodyW = (float) juce::jmax (0, rowW - 40);
    const auto textW = (float) juce::jmax (0, rowW - 68);
    const auto labelH = juce::jmin (h, labelStrip);
    const auto bodyH = (float) (h - labelH);
    const auto isUser = role == Role::user;

    // The label strip sits above the body, so the body never hides it.
    g.setFont (labelFont);
    g.setColour (isUser ? juce::Colour (0xB2F2C4CE) : OV::textMuted);
    g.drawText (isUser ? "YOU" : "TAVREL", juce::Rectangle<int> (4, 0, w - 8, labelH), isUser ? juce::Justification::centredRight : juce::Justification::centredLeft,
                true);

    const auto bodyX = isUser ? (float) w - bodyW : 0.0f;
    const auto body = juce::Rectangle<float> (bodyX, (float) labelH, bodyW, bodyH);
    g.setColour (isUser ? juce::Colour (0x66F2C4CE) : OV::surface);
    g.fillRect (body);
    g.setColour (isUser ? juce::Colour (0x33F2C4CE) : OV::border);
    g.drawRect (body, 1.0f);

    const juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (0, labelH);

    if (isThinking)
        paintThinking (g, bodyX + 14.0f, textW, bodyH);
    else
        paintLines (g, bodyX + 14.0f, textW);
}

void MessageBubble::paintThinking (juce::Graphics& g, float textX, float textW, float bodyH) const
{
    const auto areaH = juce::jmax (0, (int) bodyH - 20);
    g.setColour (OV::textMuted);
    g.setFont (bodyFont);
    g.drawText ("Analyzing your session...", juce::Rectangle<float> (textX, 10.0f, textW, (float) areaH), juce::Justification::centredLeft, true);

    const auto phase = (int) ((juce::Time::getMillisecondCounter() / 400) % 3);
    const auto dotY = (float) (areaH / 2 + 7);

    for (int i = 0; i < 3; ++i)
    {
        g.setColour (juce::Colour (0xFFF2C4CE).withAlpha (i == phase ? 1.0f : 0.3f));
        g.fillEllipse (textX + textW - 60.0f + 14.0f * (float) i, dotY, 7.0f, 7.0f);
    }
}

const std::vector<float>& MessageBubble::lineHeights (const juce::StringArray& lines, float textW) const
{
    // Laying text out is the expensive part of painting, and a bubble repaints many times a second
    // while the editor waits; the heights are kept until the text or the width changes.
    if (! juce::exactlyEqual (textW, lineCacheWidth) || messageText != lineCacheText)
    {
        lineCache.clear();

        for (const auto& rawLine : lines)
        {
            const auto line = rawLine.trim();
            lineCache.push_back (line.isEmpty() ? 0.0f : (float) (int) layoutHeight (line, bodyFont, isCardLine (line) ? textW - 12.0f : textW));
        }

        lineCacheWidth = textW;
        lineCacheText = messageText;
    }

    return lineCache;
}

void MessageBubble::paintLines (juce::Graphics& g, float textX, float textW) const
{
    juce::StringArray lines;
    lines.addLines (messageText);
    const auto& heights = lineHeights (lines, textW);

    // At most 20 lines of a line are drawn; even the narrowest glyphs cannot fit more characters
    // than this into them, so a pasted novel is not shaped in full on every repaint.
    const auto drawableChars = 20 * juce::jmax (1, (int) textW / 2);

    const auto clip = g.getClipBounds();
    auto y = 10.0f;
    g.setFont (bodyFont);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        const auto l = heights[(size_t) i];

        if (line.isEmpty())
        {
            y += 8.0f;
            continue;
        }

        if (y > (float) clip.getBottom())
            break;

        const auto drawable = line.substring (0, drawableChars);

        if (isCardLine (line))
        {
            g.setColour (juce::Colour (0x66F2C4CE));
            g.fillRect (juce::Rectangle<float> (textX, y, textW, l + 16.0f));
            g.setColour (juce::Colour (0x99F2C4CE));
            g.fillRect (juce::Rectangle<float> (textX, y, 2.0f, l + 16.0f));
            g.setColour (OV::text);
            g.drawFittedText (drawable, juce::Rectangle<float> (textX + 10.0f, y + 6.0f, textW > 20.0f ? textW - 20.0f : 0.0f, juce::jmax (0.0f, l + 4.0f)).toNearestInt(),
                              juce::Justification::topLeft, 20, 0.9f);
            y += l + 22.0f;
        }
        else
        {
            g.setColour (OV::text);
            g.drawFittedText (drawable, juce::Rectangle<float> (textX, y, textW, l + 12.0f).toNearestInt(), juce::Justification::topLeft, 20, 0.9f);
            y += l + 8.0f;
        }
    }
}

//==============================================================================
ChatList::ChatList()
{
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

    if (lw <= 0)
        return;

    auto y = listMargin;

    for (auto& bubble : bubbles)
    {
        const auto height = bubble->getPreferredHeight (lw);
        bubble->setBounds (listMargin, y, lw - 2 * listMargin, height);
        y += height + bubbleGap;
    }

    // Setting our own size calls resized() again; by then the height is settled.
    setSize (lw, juce::jmax (100, y + listMargin));
}

//==============================================================================
ChatComponent::ChatComponent()
{
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, OV::border);
    addAndMakeVisible (viewport);

    inputBox.setMultiLine (true, true);
    inputBox.setReturnKeyStartsNewLine (false);
    inputBox.setScrollbarsShown (false);
    inputBox.setFont (HostTheme::font ("Helvetica Neue", 13.0f));
    inputBox.setTextToShowWhenEmpty ("Ask about your mix...", OV::textDim);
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
    const auto fieldW = available < 52 ? 0 : available - 52;

    inputBox.setBounds (12, listH + 10, fieldW, inputH - 16 < 5 ? 0 : inputH - 20);
    sendButton.setBounds (fieldW + 16, listH + 8, 44, juce::jmax (0, inputH - 16));
    viewport.setBounds (0, 0, w, listH);
    list.setSize (w, juce::jmax (listH, list.getHeight()));
}

void ChatComponent::textEditorReturnKeyPressed (juce::TextEditor&)
{
    submit();
}

void ChatComponent::submit()
{
    const auto text = inputBox.getText().trim();

    if (text.isEmpty())
        return;

    inputBox.clear();

    if (onSubmit)
        onSubmit (text);
}

MessageBubble& ChatComponent::addBubble (MessageBubble::Role role, const juce::String& text, bool thinking)
{
    auto& bubble = *list.bubbles.emplace_back (std::make_unique<MessageBubble> (role, text, thinking));
    list.addAndMakeVisible (bubble);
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

    juce::Timer::callAfterDelay (200, [safeBubble = juce::Component::SafePointer<MessageBubble> (&bubble)]
    {
        if (safeBubble != nullptr)
            safeBubble->repaint();
    });

    return &bubble;
}

void ChatComponent::finalizeAI (MessageBubble* bubble, const juce::String& text)
{
    const auto isOurs = std::any_of (list.bubbles.begin(), list.bubbles.end(), [bubble] (const auto& b) { return b.get() == bubble; });

    if (bubble == nullptr || ! isOurs)
        return;

    bubble->messageText = text;
    bubble->isThinking = false;
    bubble->repaint();
    list.resized();
    scrollToBottom();
}

void ChatComponent::addAssistantMessage (const juce::String& text)
{
    addBubble (MessageBubble::Role::assistant, text, false);
}

void ChatComponent::clearMessages()
{
    list.bubbles.clear();
    list.resized();
}

void ChatComponent::scrollToBottom()
{
    juce::Timer::callAfterDelay (40, [safeThis = juce::Component::SafePointer<ChatComponent> (this)]
    {
        if (safeThis != nullptr)
            safeThis->viewport.setViewPosition (0, safeThis->list.getHeight());
    });
}
