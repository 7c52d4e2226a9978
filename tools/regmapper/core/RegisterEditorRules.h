#pragma once
// The register editor's rules without its window: which fields a type shows, the
// length reset on every type change, the room check of the length against the
// room the caller reports, and what OK does. The window mirrors this state.

#include <string>

namespace regmapper {

inline constexpr int kIdOk = 5100;
inline constexpr int kIdCancel = 5101;

class RegisterEditorRules {
public:
    // What the dialog holds (the window reads and writes these).
    std::string title = "Register Editor";
    std::string tagname;
    std::string description;
    bool swapBytes = true;  // ticked in the form
    bool swapWords = false;
    bool swapLongs = false;
    bool write = false;
    std::string typeText;
    std::string lengthText;
    int freeRoom = 0;
    int shoveRoom = 0;

    // What the window shows.
    bool lengthShown = true;
    bool byteOrderShown = true;
    bool swapBytesShown = true;
    bool swapWordsShown = true;
    bool swapLongsShown = true;
    bool swapHelpShown = true;
    std::string message;
    bool okShown = true;
    std::string okLabel = "Ok";

    /// The type list, positions 0-4 matching the type codes.
    static const char* const kTypes[5];

    /// The type text changes: the length becomes the type's count (which runs the
    /// length check) and the fields of the type are shown.
    void setTypeText(const std::string& text);
    /// The length text changes: the room check.
    void setLengthText(const std::string& text);

    enum class OkOutcome { Confirmed, Cancelled, TextRefused, LengthRefused };
    /// OK pressed: an empty tag name cancels; a tag name or description that a map
    /// line cannot hold is refused with textFault's message, a length below 1 with
    /// the message "String length must be greater than zero" (the dialog stays open
    /// for both).
    OkOutcome pressOk() const;
    /// Why the tag name or else the description cannot be confirmed; empty when
    /// both can.
    std::string textFault() const;

    static constexpr const char* kNoRoom = "Insufficient space - please correct register type or size";
    static constexpr const char* kMoveDown = "Insufficient space - registers will be moved down to create room";
    static constexpr const char* kZeroLength = "String length must be greater than zero";
};

/// The leading decimal number of a text, or fallback when it has no digit.
int leadingNumber(const std::string& text, int fallback);

}  // namespace regmapper
