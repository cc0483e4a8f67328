#pragma once

#include <QString>

// What a window's Set makes of the text in its value box: the one rule, applied by the
// panel and predicted by the script check.
enum class SetResult {
    Written,       // the byte goes to the port
    EmptyBox,      // client: empty box set to "0", nothing written
    RangeRefused,  // client: above 255, message shown, box "0", nothing written
    NotANumber,    // nothing written: the text is not a number (server: or empty)
    OutOfByteRange // nothing written: negative, or (server) above 255 after rounding
};

struct SetDecision {
    SetResult result = SetResult::NotANumber;
    quint8 byte = 0; // Written: the byte to write
};

namespace setrule {

// The client's value box keeps a number rounded to a whole one; other text stays as typed.
QString clientBoxText(const QString& text);

// Set on a value box holding boxText, in the client window or the server window.
SetDecision decide(const QString& boxText, bool client);

// Set right after text was put into the value box: the box's change rule (client), then
// decide(). What a script's DEC does, and what the script check predicts.
SetDecision decideTyped(const QString& text, bool client);

} // namespace setrule
