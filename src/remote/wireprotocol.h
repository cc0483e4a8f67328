#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The text messages between a client and a server window. A message is the whole text
// of one send, characters as 8-bit bytes, no terminator. Sockets only move the bytes;
// everything about their content is here.
namespace wire {

inline const QString kPasswordPrefix = QStringLiteral("Check Password");
inline const QString kStatusQuery = QStringLiteral("Check server status");
inline const QString kConnectionQuery = QStringLiteral("Check connection");
inline const QString kClose = QStringLiteral("Close");
inline const QString kConnectedPrefix = QStringLiteral("Connected --");
// What the client feeds its own reply handling when a connection ends; never sent.
inline const QString kDisconnectNotice = QStringLiteral("Disconect --");

constexpr int kMaxPasswordLength = 8;

// Text <-> wire bytes: one byte per character (Latin-1).
QByteArray encode(const QString& text);
QString decode(const QByteArray& bytes);

// Requests, client to server.
QString passwordRequest(const QString& password);
QString outputValue(const QString& valueText);

// Replies, server to client.
QString connectReply(const QString& hostName, const QString& address);
QString statusReply(const QString& dataText, const QString& statusText);
QString statusReply(int data, int status);

// The server's reading of a request.
enum class Request { Password, StatusQuery, ConnectionQuery, Close, Other };
Request classifyRequest(const QString& text);
// A password request is any text containing the prefix; the offered password is taken
// from character 15 of the whole text, at most 8 characters.
bool isPasswordRequest(const QString& text);
QString offeredPassword(const QString& text);
// A byte field: decimal digits only, 0..255. Anything else is no value.
std::optional<quint8> byteValue(const QString& text);
// An output value: a byte field.
std::optional<quint8> outputByte(const QString& text);

// The client's reading of a reply, by its first 9 characters.
enum class Reply { Connected, Disconnect, Status };
Reply classifyReply(const QString& text);
// Connect reply (or disconnect notice): the text after its first 12 characters, trimmed.
QString serverEntry(const QString& text);
// Status reply: the text without its last 6 characters, trimmed; no value when the text
// is shorter than 6 characters.
std::optional<QString> remoteDataText(const QString& text);
// Status reply: the text without its first 8 characters, trimmed.
QString remoteStatusText(const QString& text);

// A server-list entry ("host - address"): the text from the second character after
// its first "-" (a host name containing "-" therefore cuts inside the name).
QString addressFromEntry(const QString& entry);

// Blanks (spaces) removed from both ends; other characters stay.
QString trimBlanks(const QString& text);

} // namespace wire
