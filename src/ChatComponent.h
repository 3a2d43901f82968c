#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** One chat message: a role label above a body that draws the text line by line, with numbered,
    arrowed and bulleted lines as tinted cards, or a waiting animation while it is thinking. */
class MessageBubble final : public juce::Component
{
public:
    enum class Role
    {
        user = 0,
        assistant = 1
    };

    static constexpr int thinkingHeight = 76;

    MessageBubble (Role role, juce::String text, bool thinking);
    ~MessageBubble() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The height the list gives this bubble, for the list's width. */
    int getPreferredHeight (int listWidth) const;

    /** Where the last line of text ends, in the bubble's own coordinates, at its current width. */
    float paintedTextBottom() const;

    /** True for a line drawn as a card: a digit followed by at least two characters, or a line
        beginning with "->" or "•". */
    static bool isCardLine (const juce::String& trimmedLine);

    const Role role;
    juce::String messageText;
    bool isThinking = false;
    juce::Font bodyFont;
    juce::Font labelFont;

private:
    /** The text laid out line by line for one text width: where each line starts and how tall it
        is. Measuring and painting both read it, so a bubble is always as tall as what it paints. */
    struct Line
    {
        enum class Kind
        {
            empty,
            plain,
            card
        };

        Kind kind = Kind::empty;
        juce::TextLayout text;
        float top = 0.0f, height = 0.0f;
    };

    struct LaidOutText
    {
        float textWidth = -1.0f;
        juce::String text;
        std::vector<Line> lines;
        float contentBottom = 0.0f;
    };

    const LaidOutText& layoutFor (float textW) const;
    void paintThinking (juce::Graphics& g, float textX, float textW, float bodyH) const;
    void paintLines (juce::Graphics& g, float textX, float textW) const;

    mutable LaidOutText layout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageBubble)
};

//==============================================================================
/** The scrolling content of the chat: every bubble, oldest first. */
class ChatList final : public juce::Component
{
public:
    ChatList();
    ~ChatList() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::vector<std::unique_ptr<MessageBubble>> bubbles;

    /** The margin around the bubbles, and the gap between two. */
    static constexpr int margin = 16;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChatList)
};

//==============================================================================
/** The chat panel: the bubble list above an input box with a "SEND" button. */
class ChatComponent final : public juce::Component,
                            public juce::TextEditor::Listener
{
public:
    ChatComponent();
    ~ChatComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    /** Hands the trimmed text of the input box to onSubmit and clears the box; a blank box is left
        as it is. */
    void submit();

    void addUserMessage (const juce::String& text);

    /** Appends a waiting assistant bubble and returns it; the list keeps ownership. */
    MessageBubble* addAIThinking();

    /** Turns a waiting bubble into the answer. A bubble that is not in the list is ignored. */
    void finalizeAI (MessageBubble* bubble, const juce::String& text);

    /** Appends a finished assistant bubble (a restored conversation). */
    void addAssistantMessage (const juce::String& text);

    /** Removes every bubble. */
    void clearMessages();

    /** Scrolls to the end of the list 40 ms later. */
    void scrollToBottom();

    std::function<void (juce::String)> onSubmit;
    juce::Viewport viewport;
    ChatList list;
    juce::TextEditor inputBox;
    juce::TextButton sendButton { "SEND" };

private:
    MessageBubble& addBubble (MessageBubble::Role role, const juce::String& text, bool thinking);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChatComponent)
};
