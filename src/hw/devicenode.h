#pragma once

#include <QList>
#include <QString>

// A device node as the doctor and the messages of the USB line devices describe it: who
// owns it, its mode, whether this process may open it, and which processes hold it open.
namespace devicenode {

struct Access {
    bool exists = false;
    uint ownerUid = 0;
    uint groupGid = 0;
    QString ownerName; // "" when the id has no name
    QString groupName;
    uint mode = 0;     // permission bits
    int openError = 0; // errno of opening it for reading and writing; 0: it opened

    QString text() const; // "root:plugdev 0660"
};

// "sudo usermod -aG dialout USER, then log out and in again": the node's group, or dialout
// (where serial ports belong) when root's group owns it, since no one should join that.
QString joinGroupFix(const Access& access, const QString& user);

// Stats path and tries to open it (O_NONBLOCK, closed at once); openError ENOENT when
// it is not there.
Access access(const QString& path);

struct Holder {
    int pid = 0;
    QString name; // the process's comm
};
// The processes with path open, found through <root>/proc/*/fd (only those this process
// may look into); this process is left out.
QList<Holder> holders(const QString& path, const QString& root = QString());
// "minicom (pid 812), screen (pid 901)"; "" for none.
QString holdersText(const QList<Holder>& list);

} // namespace devicenode
