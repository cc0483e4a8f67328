/*
 * Turns a value box's text into a Set decision: the client window first rounds the box text and
 * checks it, then the byte conversion shared by both windows decides.
 */
#include "io/setrule.h"

#include "io/valuetext.h"

namespace setrule {

QString clientBoxText(const QString& text) {
    if (const auto rounded = valuetext::roundedNumber(text))
        return QString::number(*rounded);
    return text;
}

SetDecision decide(const QString& boxText, bool client) {
    const auto number = valuetext::parseNumber(boxText);
    if (client) {
        if (boxText.isEmpty())
            return {SetResult::EmptyBox};
        // Only the client refuses values above 255 here; the server falls through and gets
        // OutOfByteRange from toByte.
        if (number && *number > 255)
            return {SetResult::RangeRefused};
    }
    const auto byte = valuetext::toByte(boxText);
    if (!byte)
        return {number ? SetResult::OutOfByteRange : SetResult::NotANumber};
    return {SetResult::Written, *byte};
}

SetDecision decideTyped(const QString& text, bool client) {
    return decide(client ? clientBoxText(text) : text, client);
}

} // namespace setrule
