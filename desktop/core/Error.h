#pragma once

#include <QString>
#include <stdexcept>

// What an operation throws when it can't go on; the action that catches it
// shows message() to the user.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}

    const QString& message() const { return m_message; }

private:
    QString m_message;
};
