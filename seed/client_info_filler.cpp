/*
 * Sets language and drive text to defaults first, then replaces them with what the system yields;
 * the drive's texts can be asked for only after ReadComputerId has gathered them.
 */
#include "seed/client_info_filler.h"

#include "config/game_config.h"
#include "config/text_utils.h"
#include "seed/disk_info.h"

namespace {
constexpr int64_t kDriveTextFrom = 180000000000000000LL;  // the "no model" bucket and above
}

void ClientInfoFiller::FillClientInfo(GameConfig& config) { FillClientInfo(config, "/"); }

void ClientInfoFiller::FillClientInfo(GameConfig& config, const std::string& systemRoot) {
    ClientInfo& client = config.ClientInfoRef();
    client.language = "en";
    const wxString language = SystemLanguageCode();
    if (!language.empty()) client.language = language;
    client.drive = "-";

    diskInfo disk(0, "", systemRoot);
    client.computerId = disk.ReadComputerId();
    // A large remainder lifts ids of lower groups here too: 160 x 10^15 + 25 x 10^15 passes.
    if (client.computerId >= kDriveTextFrom) {
        client.drive = FromAnsi(disk.GetModelNumber() + "(" + disk.GetSerialNumber() + ")");
    }
}
