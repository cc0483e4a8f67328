#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Lines from standard input, typed at a terminal or piped in. On a terminal a line can
// be read without echo (a password).
class LineInput {
public:
    virtual ~LineInput() = default;
    virtual bool isTerminal() const = 0;
    // One line without its line end; no value at the end of the input. The prompt goes
    // to the terminal (standard error) and only when reading from one.
    virtual std::optional<QByteArray> readLine(const QString& prompt, bool hidden) = 0;
};

// Standard input (or the given descriptor).
class StdinLineInput : public LineInput {
public:
    explicit StdinLineInput(int fd = 0) : m_fd(fd) {}
    bool isTerminal() const override;
    std::optional<QByteArray> readLine(const QString& prompt, bool hidden) override;

    // Longer lines are cut here; a password is at most a few characters anyway.
    static constexpr int kMaxLine = 4096;

private:
    int m_fd;
};
