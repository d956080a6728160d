/*
 * Holds the ten profiles, each starting from ReceiverProfile::defaults, and the index of the
 * selected one, which storage letter changes go through.
 */
#include "session/ProfileTable.h"

#include <QtGlobal>

ProfileTable::ProfileTable()
{
    for (int i = 0; i < Count; ++i)
        m_profiles[i] = ReceiverProfile::defaults(i + 1);
}

ReceiverProfile& ProfileTable::profile(int number)
{
    // Only debug builds check the range.
    Q_ASSERT(number >= 0 && number < Count);
    return m_profiles[number];
}

const ReceiverProfile& ProfileTable::profile(int number) const
{
    Q_ASSERT(number >= 0 && number < Count);
    return m_profiles[number];
}

bool ProfileTable::setCurrentProfile(int number)
{
    if (number < 0 || number >= Count)
        return false;
    m_current = number;
    return true;
}

void ProfileTable::UpdateDBdevices(QChar letter, bool on)
{
    QString& flags = current().StorageFlags;
    if (on) {
        if (!flags.contains(letter))
            flags.append(letter);
        return;
    }
    // Removes every occurrence of the letter.
    flags.remove(letter);
}
