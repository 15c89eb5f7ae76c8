#pragma once

#include <string>

class GameConfig;

// Start-up stage 3: fills the configuration's client information (language,
// computer id, drive text) that the seed start reports carry.
class ClientInfoFiller {
public:
    // Language: the system's two-letter code ("en" when unknown). Computer id:
    // the machine identity of this computer. Drive text: "-", or for ids of
    // 180 x 10^15 and more the drive's model followed by "(" serial ")".
    static void FillClientInfo(GameConfig& config);
    // The same with the system tree read below systemRoot (tests).
    static void FillClientInfo(GameConfig& config, const std::string& systemRoot);
};
