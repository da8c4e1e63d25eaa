#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The plug-in window's flat, dark, orange-accented style: square buttons with a one-pixel
    outline and bold upper-case captions, switches filled when on and outlined when off, dark text fields and menus with an orange focus
    outline, an orange menu check mark, a combo box with a small filled arrow, and horizontal
    sliders drawn as a ruler of ticks with a cross-shaped thumb. Message thread.
*/
class TavikSornLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    TavikSornLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** On/off buttons (those whose clicks toggle them) are switches: filled with the accent and
        captioned in the background colour when on, an outline on the background when off, so that
        the two states differ even in grey. */
    static bool isSwitch (const juce::Button& button)   { return button.getClickingTogglesState(); }
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    /** A caret that blinks only in the field that has the keyboard focus. */
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

    /** Wide enough for the item's text beside the tick column and margins drawPopupMenuItem keeps. */
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    static constexpr int menuItemTextInset = 16 + 24 + 16;   // left margin, tick column, right margin
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;

    /** A label draws one line, with a face per run of characters, right-to-left runs in their
        order, and an ellipsis at the end of what does not fit. A label whose text has line
        breaks, or whose properties set wrapsProperty, wraps instead. */
    void drawLabel (juce::Graphics&, juce::Label&) override;

    static constexpr const char* wrapsProperty = "wraps";
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavikSornLookAndFeel)
};
