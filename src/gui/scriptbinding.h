#pragma once

#include <QString>

struct ScriptArea;
class QWidget;
class Station;

namespace scriptbinding {

// Binds a window's script area and its File menu to the station's script run and
// document. The editor shows line ends as line breaks; the run keeps CR LF, the script
// language's line end: a text loaded from a file stays byte for byte until it is edited.
void bind(const ScriptArea& area, Station& station, QWidget* window);

// The editor's text for a script text, and back.
QString toEditorText(const QString& script);
QString fromEditorText(const QString& editor);

} // namespace scriptbinding
