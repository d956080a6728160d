#pragma once

#include "session/ReceiverProfile.h"

#include <QChar>

#include <array>

// The ten receiver profiles and which one is selected. There are always ten:
// the user renames and edits them, never adds or removes one.
class ProfileTable
{
public:
    static constexpr int Count = 10;

    ProfileTable();

    ReceiverProfile& profile(int number);
    const ReceiverProfile& profile(int number) const;

    int CurrentProfile() const { return m_current; }
    // Numbers outside 0..9 are refused and leave the selection as it is.
    bool setCurrentProfile(int number);

    ReceiverProfile& current() { return profile(m_current); }
    const ReceiverProfile& current() const { return profile(m_current); }

    // Turns one storage letter of the current profile on or off. Letters keep
    // the order they were turned on in: UHC with U off and on again is HCU.
    void UpdateDBdevices(QChar letter, bool on);

    bool operator==(const ProfileTable&) const = default;

private:
    std::array<ReceiverProfile, Count> m_profiles;
    int m_current = 0;
};
