#!/usr/bin/env python3
"""Names below the windows in the windows' terms: identifiers in code (strings and comments
left out) under src/, but for src/gui/, that are named after a control (TxtLptmain,
lblGetinput, cmdSet, chkAutoCheckRemote, tmrCONN, wsClient, Frame1, Txtkmp...). Prints each
with where it is; exit 1 when there is any.
  names.py SRC_DIR [--procedures]
--procedures also lists methods named in the old procedure style (obj.RefreshLocalPort(),
Class::DataArrival()), which are reported but do not fail."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
control = re.compile(
    r'\b(?:set|on)?(?:Txt|txt|Lbl|lbl|Cmd|cmd|Chk|chk|Frm|frm|Framremote|Frame\d|lst|Lst|'
    r'opt|Opt|mnu|Mnu|tmr|Tmr|ws|pic|Pic)[A-Z0-9]\w*|\b\w+kmp\b')
# A method of ours named as a procedure: Upper-case after "." / "->", or in a definition
# "Class::Method(" that is not the constructor.
call = re.compile(r'(?:\.|->)([A-Z]\w*)\s*\(')
definition = re.compile(r'\b([A-Z]\w*)::(~?[A-Z]\w*)\s*\(')
literal = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)

procedures = '--procedures' in sys.argv[2:]
found = {}
listed = {}
for path in sorted(root.rglob('*')):
    rel = path.relative_to(root)
    if path.suffix not in ('.h', '.cpp') or rel.parts[0] == 'gui':
        continue
    code = literal.sub('""', path.read_text())
    for m in control.finditer(code):
        found.setdefault(m.group(0), set()).add(str(rel))
    if procedures:
        names = [m.group(1) + '()' for m in call.finditer(code)]
        names += [m.group(2) + '()' for m in definition.finditer(code)
                  if m.group(2).lstrip('~') != m.group(1)]
        for name in names:
            listed.setdefault(name, set()).add(str(rel))
for name, where in sorted(found.items()):
    print(f'{name}: {", ".join(sorted(where))}')
print(f'{len(found)} control-style names below src/gui', file=sys.stderr)
if procedures:
    for name, where in sorted(listed.items()):
        print(f'procedure style: {name}: {", ".join(sorted(where))}')
sys.exit(1 if found else 0)
