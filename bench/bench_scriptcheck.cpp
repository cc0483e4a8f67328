// The script check on a 200,000-line script: clean lines, lines full of traps, and the
// same clean text with LF-only line ends (one line), beside the bare line recognition of
// the same text. Then `velumor --check` on a 20 MiB file with a trap on every line, and a
// headless run of the same file (every line runs as nothing), their time and peak memory
// beside `wc -l` on the same file (and beside another velumor given as the first argument,
// e.g. an older build). One run prints every figure side by side.

#include "script/scriptdiagnostics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kLines = 200000;

QString repeated(const QStringList& pattern, const QString& lineEnd) {
    QStringList lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
        lines << pattern.at(i % pattern.size());
    return lines.join(lineEnd);
}

// The best of a few runs, in seconds: the least disturbed by other work on the machine.
double best(const std::function<qsizetype()>& work, qsizetype* result) {
    double fastest = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        *result = work();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e9);
    }
    return fastest;
}

void row(const char* name, const QString& text) {
    qsizetype recognised = 0;
    const double bare = best(
        [&] {
            qsizetype commands = 0;
            for (const QString& line : scriptline::splitScriptLines(text))
                commands += scriptline::recognizeLine(line, true).kind != scriptline::Kind::Nothing;
            return commands;
        },
        &recognised);
    qsizetype found = 0;
    const double client = best(
        [&] { return scriptdiagnostics::diagnose(text, scriptdiagnostics::Mode::Client).size(); },
        &found);
    qsizetype foundServer = 0;
    const double server = best(
        [&] { return scriptdiagnostics::diagnose(text, scriptdiagnostics::Mode::Server).size(); },
        &foundServer);
    std::printf("%-28s %10.3f %10.3f %10.3f %8.1fx %10lld\n", name, bare, client, server,
                client / std::max(bare, 1e-9), static_cast<long long>(found));
}

struct ChildFigure {
    double seconds = 0;
    long peakMiB = 0;
    bool ok = false;
};

// One run of a program, output and messages dropped; its own peak resident memory (wait4).
ChildFigure runChild(const QStringList& command) {
    QList<QByteArray> args;
    for (const QString& a : command)
        args << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ChildFigure f;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        f.seconds = timer.nsecsElapsed() / 1e9;
        f.peakMiB = usage.ru_maxrss / 1024;
        f.ok = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    }
    return f;
}

void checkFileRows(const QString& before) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.kmp"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray block = QByteArray("DEC 1P \r\n").repeated(4096);
    while (file.size() < 20 * 1024 * 1024)
        file.write(block);
    file.close();
    std::printf("velumor --check and --headless on %lld MiB, a trap on every line\n",
                static_cast<long long>(file.size() >> 20));
    std::printf("%-28s %10s %10s %9s\n", "program", "seconds", "peak MiB", "x wc -l");
    const ChildFigure wc = runChild({QStringLiteral("wc"), QStringLiteral("-l"), path});
    auto show = [&](const char* name, const ChildFigure& f) {
        if (!f.ok) {
            std::printf("%-28s failed\n", name);
            return;
        }
        std::printf("%-28s %10.2f %10ld %8.1fx\n", name, f.seconds, f.peakMiB,
                    f.seconds / std::max(wc.seconds, 1e-9));
    };
    show("wc -l", wc);
    if (!before.isEmpty())
        show("velumor --check (given)", runChild({before, QStringLiteral("--check"), path}));
    show("velumor --check (this)",
         runChild({QStringLiteral(VELUMOR_APP_PATH), QStringLiteral("--check"), path}));
    // The script run without a window on a simulated port of its own.
    auto headless = [&](const QString& program) {
        return runChild({program, QStringLiteral("--settings"), dir.filePath("settings.ini"),
                         QStringLiteral("--sim-state"), dir.filePath("sim-port"),
                         QStringLiteral("--port-backend"), QStringLiteral("sim"),
                         QStringLiteral("--headless"), QStringLiteral("--client"), path});
    };
    if (!before.isEmpty())
        show("velumor --headless (given)", headless(before));
    show("velumor --headless (this)", headless(QStringLiteral(VELUMOR_APP_PATH)));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const QStringList clean{"# running light", "SLEEP 100MS", "DEC 1P", "IF INP 095 085P", "{D3}",
                            "SLEEP 2",         "dec 128p",    "PAUSE"};
    const QStringList traps{"PAUSE ",    " DEC 5P",         "IF INP 95 255P", "SLEEP 5M",
                            "SLEEP 5MS", "DEC 300P",        "DEC 5",          "SLEPP 5",
                            "PASUE",     "hello world",     "DEC5P",          "IF IMP 095 085P",
                            "{D8}",      "IF INR 119 255P", "DEC\t7P",        "DEC -1P"};
    // First, while this process is small: a child's peak memory counts what it was forked
    // from.
    checkFileRows(app.arguments().value(1));
    std::printf("\nscript check, %d lines; seconds (best of 3)\n", kLines);
    std::printf("%-28s %10s %10s %10s %9s %10s\n", "script", "recognise", "client", "server",
                "ratio", "flagged");
    row("clean, CR LF", repeated(clean, QStringLiteral("\r\n")));
    row("every line a trap, CR LF", repeated(traps, QStringLiteral("\r\n")));
    row("clean, LF only (one line)", repeated(clean, QStringLiteral("\n")));
    return 0;
}
