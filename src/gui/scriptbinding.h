#pragma once

#include <QString>

struct ScriptArea;
class QWidget;
class Station;

namespace scriptbinding {

// Binds a window's script area and its File menu to the station's script run and
// document. The run holds the script byte for byte (one character per byte) and runs and
// saves exactly that; the editor shows it: CR LF as a line break, and every byte an editor
// would hide or change as a visible mark (a lone CR as U+240D, a lone LF as U+240A, other
// control characters as their control pictures, DEL as U+2421, the no-break space as
// U+237D). A line break typed in the editor is CR LF.
void bind(const ScriptArea& area, Station& station, QWidget* window);

// Before the script is replaced or dropped: while the document holds unsaved typing,
// "Save changes to <name>?" with Save, Discard and Cancel (Save may ask for a file name).
// True when the text may go.
bool settleChanges(Station& station, QWidget* window);

// The editor's text for a script text, and back (each the other's inverse; characters
// beyond the single-byte range, which a script file cannot hold, become "?").
QString toEditorText(const QString& script);
QString fromEditorText(const QString& editor);

} // namespace scriptbinding
