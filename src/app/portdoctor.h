#pragma once

#include "base/realtime.h"
#include "hw/ftdi/ftdiboards.h"
#include "hw/gpio/gpiolines.h"
#include "hw/hidrelay/relayboards.h"
#include "hw/portsurvey.h"

#include <QList>
#include <QString>

// One thing the doctor found, said in plain words.
struct DoctorFinding {
    enum class Kind { Ok, Note, Problem };
    Kind kind = Kind::Note;
    QString text;

    QString line() const; // "ok: ...", "note: ...", "problem: ..."
};
using DoctorFindings = QList<DoctorFinding>;

// Explains what this machine offers for parallel ports and what to do about what is
// missing: `velumor-port doctor` and the "Port diagnosis" window. It reads and asks, it
// never claims or writes a port.
class PortDoctor {
public:
    struct Options {
        portsurvey::Options survey;
        QString simStateFile;    // "" : the per-user default
        QString inUse;           // what this program drives now ("" : nothing yet)
        bool holdsPorts = false; // this program holds the parallel ports (ppdev)
        bool serving = false;    // this program is the server (it may listen itself)
        // USB relay boards: those plugged in when unset (tests give theirs), and the board
        // the options or settings name ("" : none).
        std::optional<QList<relayboards::Board>> relayBoards;
        bool relayBoardsSupported = relayboards::supported();
        QString relayBoardNamed;
        // The gpio backend's chip as configured ("" : none named) and the chips there
        // are (empty function: the real ones, where the build reaches GPIO).
        QString gpioChip;
        std::function<QList<gpiochips::Chip>()> gpioChips;
        // FTDI boards: those plugged in when unset (tests give theirs), and the board the
        // options or settings name ("" : none).
        std::optional<QList<ftdiboards::Board>> ftdiBoards;
        bool ftdiSupported = ftdiboards::supported();
        QString ftdiBoardNamed;
        // The serial relay module's tty and channels as configured ("" : none named).
        QString serialRelay;
        int serialRelayChannels = 8;
        // How a script's waits are timed here (unset: not said; the windows show it in
        // their status bar).
        std::optional<TimingMode> timing;
    };

    explicit PortDoctor(const Options& options);
    // Judges a survey already taken (tests).
    PortDoctor(const portsurvey::Survey& survey, const Options& options);

    const DoctorFindings& findings() const { return m_findings; }
    // A real port that `auto` would open: every /dev/parportN with an address opens, and
    // no other program holds one.
    bool realPortUsable() const { return m_usable; }
    int exitCode() const { return m_usable ? 0 : 1; }
    // The findings, one a line.
    QString report() const;

private:
    void judge(const portsurvey::Survey& survey, const Options& options);

    DoctorFindings m_findings;
    bool m_usable = false;
};
